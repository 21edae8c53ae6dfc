#pragma once
// Basic objects and their queues: deferred work on the main
// thread. A TNGBasicObject owns a queue of posted messages and a queue of
// timed events; whoever calls its ProcessMessages (the engine timer's
// OnTimer, every 10 ms) has every queued message, and every timed event
// that has fallen due, handed to its virtual handlers.
//
// Main thread only: nothing here takes a lock.
//
// Records are packed one after the other in a byte buffer (little-endian):
//   offset 0, 2 bytes: size of the record, header included
//   offset 2, 2 bytes: reserved (written as 0)
//   offset 4, 4 bytes: message id (signed)
//   offset 8:          data (size - 8 bytes)
// A timed event's data begins with its start time (offset 8) and its delay
// (offset 12), in milliseconds of the 32-bit millisecond clock.
// Records inside a buffer may sit at any byte offset; handlers get a copy in
// an aligned receive buffer, so the structs below are safe to read there.

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/MemoryBlock.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

static_assert(std::endian::native == std::endian::little, "message records are little-endian");

SONAVI_EXCEPTION(ENGMessageError, Exception);

struct TNGMsgHeader {
    uint16_t Size;  // whole record, header included
    uint16_t Reserved;
    int32_t MsgId;
};
static_assert(sizeof(TNGMsgHeader) == 8);

struct TNGTimerEventHeader {
    TNGMsgHeader Header;
    uint32_t StartTime;  // ms of the millisecond clock
    uint32_t Delay;      // ms
};
static_assert(sizeof(TNGTimerEventHeader) == 16);

// The receive buffer of ProcessMessages, and so the largest record.
constexpr int32_t kNGReceiveBufferSize = 1024;
constexpr int32_t kNGMsgHeaderSize = 8;
// Data a posted message may carry: 1016 bytes.
constexpr int32_t kNGMaxMsgData = kNGReceiveBufferSize - kNGMsgHeaderSize;
// Data a timed event may carry after its start time and delay: 1008 bytes.
constexpr int32_t kNGMaxTimerEventData = kNGReceiveBufferSize - static_cast<int32_t>(sizeof(TNGTimerEventHeader));

// The data of a record (in a receive buffer) and its length.
inline const uint8_t* NGMsgData(const TNGMsgHeader& msg)
{
    return reinterpret_cast<const uint8_t*>(&msg) + kNGMsgHeaderSize;
}
inline int32_t NGMsgDataLength(const TNGMsgHeader& msg)
{
    return static_cast<int32_t>(msg.Size) - kNGMsgHeaderSize;
}
// A timed event's data after its start time and delay.
inline const uint8_t* NGTimerEventData(const TNGTimerEventHeader& event)
{
    return reinterpret_cast<const uint8_t*>(&event) + sizeof(TNGTimerEventHeader);
}

// A growing block of packed records. Capacity doubles from 256 bytes and
// never shrinks while the object lives.
class TNGMsgBuffer {
public:
    TNGMsgBuffer() = default;
    virtual ~TNGMsgBuffer();
    TNGMsgBuffer(const TNGMsgBuffer&) = delete;
    TNGMsgBuffer& operator=(const TNGMsgBuffer&) = delete;

    int32_t Capacity() const { return FCapacity; }
    int32_t Used() const { return FUsed; }
    int32_t RecordCount() const { return FRecordCount; }
    // The raw bytes (none before the first record).
    const uint8_t* Data() const { return FBuffer.Data(); }

protected:
    // Doubles the capacity (256 from 0) until n more bytes fit.
    void Reserve(int32_t n)
    {
        if (int64_t(FUsed) + n > FCapacity)
            Grow(n);
    }
    void Grow(int32_t n);
    // Copies n bytes at offset Used.
    void Append(const void* bytes, int32_t n);
    // The record at offset goes; what follows moves down. Used shrinks by
    // its size; the record count is the caller's.
    void RemoveAt(int32_t offset);
    // The size field of the record at offset.
    uint16_t SizeAt(int32_t offset) const;

    TMemoryBlock FBuffer;
    int32_t FCapacity = 0;
    int32_t FUsed = 0;
    int32_t FRecordCount = 0;
};

// First in, first out. The buffer is reused from offset 0 whenever it runs
// empty, so posting and taking do not allocate once it is large enough.
class TNGMsgQueue : public TNGMsgBuffer {
public:
    // Appends a record of 8 + length bytes. Raises ENGMessageError when
    // length is negative or the record would not fit its 16-bit size.
    void PostMsg(int32_t id, int32_t length = 0, const void* data = nullptr);
    // Copies the next record, header included, into buffer; false when
    // there is none. Raises ENGMessageError when it does not fit capacity
    // bytes (it stays queued).
    bool TakeNext(void* buffer, int32_t capacity);
    int32_t ReadOffset() const { return FReadOffset; }
    bool Empty() const { return FUsed == FReadOffset; }

private:
    int32_t FReadOffset = 0;
};

// Timed events; only the head (offset 0) is looked at, so AddEvent keeps
// the queue in order of falling due, the earliest at the head (events due
// at the same moment keep the order they were added in).
class TNGTimerEventQueue : public TNGMsgBuffer {
public:
    // Raises ENGMessageError when length is negative or the record would
    // not fit its 16-bit size.
    void AddEvent(int32_t id, uint32_t startTime, uint32_t delay, int32_t length = 0, const void* data = nullptr);
    // There is a head and (now - start) > delay, the difference taken in
    // signed 32-bit arithmetic: the clock's wrap is harmless, and exactly at
    // start + delay the event is not yet due.
    bool Due(uint32_t now) const;
    // Copies the head into buffer and removes it; false when empty. Raises
    // ENGMessageError when it does not fit capacity bytes.
    bool TakeHead(void* buffer, int32_t capacity);

    static bool IsDue(uint32_t now, uint32_t startTime, uint32_t delay);
    // Milliseconds from now until the head is due: 0 when it is, 0xFFFFFFFF
    // without a head (or one that never falls due).
    uint32_t MsUntilDue(uint32_t now) const;

private:
    void ReadTimes(int32_t offset, uint32_t& start, uint32_t& delay) const;
};

class TNGBasicObject;

// Told, on the main thread, when work is queued on a basic object and when
// the object goes: the engine timer that pumps it sleeps in between.
class TNGWorkWatcher {
public:
    virtual void WorkQueued(TNGBasicObject* object) = 0;
    virtual void WatchedObjectGone(TNGBasicObject* object) = 0;

protected:
    ~TNGWorkWatcher() = default;
};

class TNGBasicObject : public TPersistent {
    SONAVI_CLASS(TNGBasicObject, TPersistent)
public:
    TNGBasicObject();
    // Unlinks from every linked object (the last first), then frees the
    // queues.
    ~TNGBasicObject() override;

    // A message taken from the queue; the base does nothing.
    virtual void HandleMessage(uint32_t time, const TNGMsgHeader& msg);
    // A timed event that fell due; the base does nothing.
    virtual void HandleTimerEvent(uint32_t time, const TNGTimerEventHeader& event);
    // Removes other from this object's links and this object from other's.
    virtual void Unlink(TNGBasicObject* other);
    // Handles every queued message (those posted meanwhile by a handler
    // too, in posting order), then every timed event due at time. A
    // handler's error is not caught: it reaches the caller.
    virtual void ProcessMessages(uint32_t time);

    // Queues a message; never fails for lack of room. Raises
    // ENGMessageError when length is outside 0..1016.
    void PostMsg(int32_t id, int32_t length = 0, const void* data = nullptr);
    // Queues a timed event due after startTime + delay (see
    // TNGTimerEventQueue). Raises ENGMessageError when length is outside
    // 0..1008.
    void PostTimerEvent(int32_t id, uint32_t startTime, uint32_t delay, int32_t length = 0, const void* data = nullptr);

    // Milliseconds from now until ProcessMessages(time) would have work: 0
    // with a message queued or the head event due, the time until the head
    // event falls due, or 0xFFFFFFFF with nothing queued.
    uint32_t MsUntilWork(uint32_t now) const;
    // One watcher (not owned), told of every post; none clears it. The
    // watcher hears when this object goes.
    void SetWorkWatcher(TNGWorkWatcher* watcher) { FWorkWatcher = watcher; }
    TNGWorkWatcher* WorkWatcher() const { return FWorkWatcher; }

    // Links two objects both ways (once); either's destruction undoes it.
    void Link(TNGBasicObject* other);
    int32_t LinkCount() const { return FLinks ? static_cast<int32_t>(FLinks->size()) : 0; }
    TNGBasicObject* Links(int32_t index) const;

    TNGMsgQueue& MsgQueue() { return *FMsgQueue; }
    TNGTimerEventQueue& TimerEvents() { return *FTimerEvents; }

private:
    void RemoveLink(TNGBasicObject* other);

    std::unique_ptr<TNGMsgQueue> FMsgQueue;
    std::unique_ptr<TNGTimerEventQueue> FTimerEvents;
    // None until the first link is made.
    std::unique_ptr<std::vector<TNGBasicObject*>> FLinks;
    TNGWorkWatcher* FWorkWatcher = nullptr;
};
