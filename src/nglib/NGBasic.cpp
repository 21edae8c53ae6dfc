/*
 * Byte-buffer queues for the messages and timer events of TNGBasicObject, plus two-way links
 * between such objects. Records are stored back to back, each beginning with its total size in 16
 * bits, in a buffer whose capacity doubles as it grows. The message queue is read first in, first
 * out through a read offset that resets to zero once drained. The timer queue is kept ordered by
 * due time: each event is inserted at its place and taken from the front. TNGBasicObject posts
 * into both queues, tells its work watcher, and ProcessMessages drains every message before the
 * timer events that are due.
 */
#include "nglib/NGBasic.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The first growth allocates 256 bytes, and each later step doubles. For example, a need of 300
// bytes from empty yields 512.
constexpr int32_t kFirstCapacity = 256;
constexpr int32_t kMaxRecordSize = 0xFFFF;

void CheckLength(int32_t length, int32_t headerSize, int32_t limit)
{
    // Data plus header must fit the 16-bit size field. limit caps the data alone, and callers pass
    // a tighter one.
    if (length < 0 || length > limit || length + headerSize > kMaxRecordSize)
        throw ENGMessageError(Format("Message data length out of range (%d)", length));
}

}  // namespace

// --- TNGMsgBuffer ------------------------------------------------------------

TNGMsgBuffer::~TNGMsgBuffer() = default;

void TNGMsgBuffer::Grow(int32_t n)
{
    // Summed in 64 bits so that a large n cannot overflow. A capacity that would pass INT32_MAX
    // throws bad_alloc instead of wrapping.
    const int64_t need = int64_t(FUsed) + n;
    if (need <= FCapacity)
        return;
    int64_t capacity = FCapacity == 0 ? kFirstCapacity : FCapacity;
    while (capacity < need)
        capacity *= 2;
    if (capacity > INT32_MAX)
        throw std::bad_alloc();
    FBuffer.Resize(static_cast<size_t>(capacity));
    FCapacity = static_cast<int32_t>(capacity);
}

void TNGMsgBuffer::Append(const void* bytes, int32_t n)
{
    if (n <= 0)
        return;
    Reserve(n);
    std::memcpy(FBuffer.Data() + FUsed, bytes, static_cast<size_t>(n));
    FUsed += n;
}

uint16_t TNGMsgBuffer::SizeAt(int32_t offset) const
{
    uint16_t size;
    // Copied rather than dereferenced because records start at any byte offset, so the size may be
    // unaligned.
    std::memcpy(&size, FBuffer.Data() + offset, sizeof size);
    return size;
}

void TNGMsgBuffer::RemoveAt(int32_t offset)
{
    // The bytes after the record are shifted down over it. FRecordCount is left to the caller.
    const int32_t size = SizeAt(offset);
    std::memmove(FBuffer.Data() + offset, FBuffer.Data() + offset + size, static_cast<size_t>(FUsed - offset - size));
    FUsed -= size;
}

// --- TNGMsgQueue ---------------------------------------------------------------

void TNGMsgQueue::PostMsg(int32_t id, int32_t length, const void* data)
{
    CheckLength(length, kNGMsgHeaderSize, kMaxRecordSize);
    // The stored size covers header and data. For example, a length of 10 stores kNGMsgHeaderSize
    // + 10.
    const TNGMsgHeader header{static_cast<uint16_t>(length + kNGMsgHeaderSize), 0, id};
    Reserve(kNGMsgHeaderSize + length);  // header and data in one piece
    std::memcpy(FBuffer.Data() + FUsed, &header, kNGMsgHeaderSize);
    if (length > 0)
        std::memcpy(FBuffer.Data() + FUsed + kNGMsgHeaderSize, data, static_cast<size_t>(length));
    FUsed += kNGMsgHeaderSize + length;
    ++FRecordCount;
}

bool TNGMsgQueue::TakeNext(void* buffer, int32_t capacity)
{
    if (FUsed - FReadOffset == 0)
        return false;
    const int32_t size = SizeAt(FReadOffset);
    // The check comes before anything is consumed, so an oversized record stays at the head and
    // the next call throws again.
    if (size > capacity)
        throw ENGMessageError(Format("Message record too large (%d bytes)", size));
    --FRecordCount;
    std::memcpy(buffer, FBuffer.Data() + FReadOffset, static_cast<size_t>(size));
    FReadOffset += size;
    if (FUsed - FReadOffset == 0) {
        // Drained: reuse the buffer from its start.
        FUsed = 0;
        FReadOffset = 0;
    }
    return true;
}

// --- TNGTimerEventQueue ------------------------------------------------------------

bool TNGTimerEventQueue::IsDue(uint32_t now, uint32_t startTime, uint32_t delay)
{
    // The signed difference keeps working when the 32-bit millisecond clock wraps. For example,
    // start 0xFFFFFFF0 and now 0x10 give an elapsed time of 32. Due means strictly past delay:
    // with start 1000 and delay 50, the event is due at 1051 but not at 1050.
    const int32_t elapsed = static_cast<int32_t>(now - startTime);
    return int64_t(elapsed) > int64_t(delay);
}

void TNGTimerEventQueue::ReadTimes(int32_t offset, uint32_t& start, uint32_t& delay) const
{
    // The start time and delay sit right after the message header, at offsets 8 and 12 of the
    // record.
    std::memcpy(&start, FBuffer.Data() + offset + 8, sizeof start);
    std::memcpy(&delay, FBuffer.Data() + offset + 12, sizeof delay);
}

void TNGTimerEventQueue::AddEvent(int32_t id, uint32_t startTime, uint32_t delay, int32_t length, const void* data)
{
    constexpr int32_t kHeader = static_cast<int32_t>(sizeof(TNGTimerEventHeader));
    CheckLength(length, kHeader, kMaxRecordSize);
    const int32_t size = kHeader + length;
    // Find the first event due later than this one: it goes before that.
    const uint32_t due = startTime + delay;
    int32_t offset = 0;
    while (offset < FUsed) {
        uint32_t s, d;
        ReadTimes(offset, s, d);
        // The wrap-safe signed comparison breaks only for strictly later events, so events with an
        // equal due time keep the order in which they were added.
        if (static_cast<int32_t>((s + d) - due) > 0)
            break;
        offset += SizeAt(offset);
    }
    // Reserve runs after the scan; offset is relative to the buffer start, so it stays valid even
    // if the buffer moves.
    Reserve(size);
    const TNGTimerEventHeader header{{static_cast<uint16_t>(size), 0, id}, startTime, delay};
    std::memmove(FBuffer.Data() + offset + size, FBuffer.Data() + offset, static_cast<size_t>(FUsed - offset));
    std::memcpy(FBuffer.Data() + offset, &header, sizeof header);
    if (length > 0)
        std::memcpy(FBuffer.Data() + offset + kHeader, data, static_cast<size_t>(length));
    FUsed += size;
    ++FRecordCount;
}

bool TNGTimerEventQueue::Due(uint32_t now) const
{
    if (FUsed == 0)
        return false;
    uint32_t start, delay;
    ReadTimes(0, start, delay);
    return IsDue(now, start, delay);
}

uint32_t TNGTimerEventQueue::MsUntilDue(uint32_t now) const
{
    if (FUsed == 0)
        return UINT32_MAX;
    uint32_t start, delay;
    ReadTimes(0, start, delay);
    // Due once the signed elapsed time passes delay; an elapsed time above
    // INT32_MAX does not exist, so such a delay never falls due.
    if (delay >= uint32_t(INT32_MAX))
        return UINT32_MAX;
    // Chosen so that the event becomes due exactly when the result reaches 0. For example, start
    // 1000, delay 50, now 1020 gives 50 + 1 - 20 = 31, and at now 1051 the result is 0.
    const int64_t left = int64_t(delay) + 1 - static_cast<int32_t>(now - start);
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

bool TNGTimerEventQueue::TakeHead(void* buffer, int32_t capacity)
{
    if (FUsed == 0)
        return false;
    const int32_t size = SizeAt(0);
    if (size > capacity)
        throw ENGMessageError(Format("Message record too large (%d bytes)", size));
    std::memcpy(buffer, FBuffer.Data(), static_cast<size_t>(size));
    --FRecordCount;
    // Timer events are always taken from the front, so every removal shifts the rest down.
    // Messages avoid this by using a read offset.
    RemoveAt(0);
    return true;
}

// --- TNGBasicObject ------------------------------------------------------------

const TClassInfo& TNGBasicObject::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGBasicObject>("TNGBasicObject");
    return info;
}

TNGBasicObject::TNGBasicObject()
    : FMsgQueue(std::make_unique<TNGMsgQueue>()), FTimerEvents(std::make_unique<TNGTimerEventQueue>())
{
}

TNGBasicObject::~TNGBasicObject()
{
    // The watcher is told first, then each linked object is unlinked from the back, which also
    // removes this object from that object's list.
    if (FWorkWatcher)
        FWorkWatcher->WatchedObjectGone(this);
    while (FLinks && !FLinks->empty()) {
        TNGBasicObject* other = FLinks->back();
        const size_t before = FLinks->size();
        other->Unlink(this);
        // An override that forgot our side must not make this loop forever.
        if (FLinks->size() == before && FLinks->back() == other)
            FLinks->pop_back();
    }
}

void TNGBasicObject::HandleMessage(uint32_t, const TNGMsgHeader&) {}

void TNGBasicObject::HandleTimerEvent(uint32_t, const TNGTimerEventHeader&) {}

void TNGBasicObject::RemoveLink(TNGBasicObject* other)
{
    if (!FLinks)
        return;
    auto it = std::find(FLinks->begin(), FLinks->end(), other);
    if (it != FLinks->end())
        FLinks->erase(it);
}

void TNGBasicObject::Unlink(TNGBasicObject* other)
{
    if (!other)
        return;
    RemoveLink(other);
    // Both sides are cleared, so calling Unlink from either object is enough.
    other->RemoveLink(this);
}

void TNGBasicObject::Link(TNGBasicObject* other)
{
    // Null and self are ignored, and neither list ever holds a duplicate, so a second Link changes
    // nothing.
    if (!other || other == this)
        return;
    if (!FLinks)
        FLinks = std::make_unique<std::vector<TNGBasicObject*>>();
    if (std::find(FLinks->begin(), FLinks->end(), other) == FLinks->end())
        FLinks->push_back(other);
    if (!other->FLinks)
        other->FLinks = std::make_unique<std::vector<TNGBasicObject*>>();
    if (std::find(other->FLinks->begin(), other->FLinks->end(), this) == other->FLinks->end())
        other->FLinks->push_back(this);
}

TNGBasicObject* TNGBasicObject::Links(int32_t index) const
{
    if (!FLinks || index < 0 || index >= static_cast<int32_t>(FLinks->size()))
        return nullptr;
    return (*FLinks)[static_cast<size_t>(index)];
}

void TNGBasicObject::PostMsg(int32_t id, int32_t length, const void* data)
{
    // Checked against kNGMaxMsgData before the queue's own, wider check against the record size
    // limit.
    CheckLength(length, kNGMsgHeaderSize, kNGMaxMsgData);
    FMsgQueue->PostMsg(id, length, data);
    if (FWorkWatcher)
        FWorkWatcher->WorkQueued(this);
}

void TNGBasicObject::PostTimerEvent(int32_t id, uint32_t startTime, uint32_t delay, int32_t length, const void* data)
{
    CheckLength(length, static_cast<int32_t>(sizeof(TNGTimerEventHeader)), kNGMaxTimerEventData);
    FTimerEvents->AddEvent(id, startTime, delay, length, data);
    if (FWorkWatcher)
        FWorkWatcher->WorkQueued(this);
}

uint32_t TNGBasicObject::MsUntilWork(uint32_t now) const
{
    // Any waiting message means there is work now, whatever the timer events say.
    return FMsgQueue->Empty() ? FTimerEvents->MsUntilDue(now) : 0;
}

void TNGBasicObject::ProcessMessages(uint32_t time)
{
    // On the stack: a handler may call ProcessMessages again.
    alignas(8) uint8_t receive[kNGReceiveBufferSize];
    // Messages that handlers post during this loop are taken in the same call, since the loop runs
    // until the queue is empty.
    while (FMsgQueue->TakeNext(receive, kNGReceiveBufferSize))
        HandleMessage(time, *reinterpret_cast<const TNGMsgHeader*>(receive));
    // Only events due at the passed time run, and only after every message has been handled.
    while (FTimerEvents->Due(time)) {
        FTimerEvents->TakeHead(receive, kNGReceiveBufferSize);
        HandleTimerEvent(time, *reinterpret_cast<const TNGTimerEventHeader*>(receive));
    }
}
