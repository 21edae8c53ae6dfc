// Message records, the message queue, timed events and basic
// objects with links.
#include "nglib/NGBasic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every message and timed event it handles; a hook may act.
class TRecorder : public TNGBasicObject {
public:
    // One handled record: its id, a copy of its payload and the time passed to the handler.
    struct TSeen {
        int32_t Id;
        std::string Data;
        uint32_t Time;
    };
    std::vector<TSeen> Messages;
    std::vector<TSeen> Events;
    // Called after the record is stored, so a test can post or throw from inside message handling.
    std::function<void(const TNGMsgHeader&)> OnMessage;

    void HandleMessage(uint32_t time, const TNGMsgHeader& msg) override
    {
        // The base handler runs first, then the payload is copied using the record's own data
        // length.
        TNGBasicObject::HandleMessage(time, msg);
        Messages.push_back(
            {msg.MsgId,
             std::string(reinterpret_cast<const char*>(NGMsgData(msg)), static_cast<size_t>(NGMsgDataLength(msg))),
             time});
        if (OnMessage)
            OnMessage(msg);
    }
    void HandleTimerEvent(uint32_t time, const TNGTimerEventHeader& event) override
    {
        // The event's data length counts 8 bytes ahead of the posted payload; subtracting them
        // leaves exactly what was posted, e.g. 3 for "one".
        const int32_t extra = NGMsgDataLength(event.Header) - 8;
        Events.push_back(
            {event.Header.MsgId,
             std::string(reinterpret_cast<const char*>(NGTimerEventData(event)), static_cast<size_t>(extra)), time});
    }
    std::vector<int32_t> MessageIds() const
    {
        std::vector<int32_t> ids;
        for (const auto& m : Messages)
            ids.push_back(m.Id);
        return ids;
    }
    std::vector<int32_t> EventIds() const
    {
        std::vector<int32_t> ids;
        for (const auto& e : Events)
            ids.push_back(e.Id);
        return ids;
    }
};

// Reads the 16-bit size at offset 0 with memcpy, because records are packed and may start at odd
// offsets.
uint16_t SizeField(const uint8_t* record)
{
    uint16_t size;
    std::memcpy(&size, record, 2);
    return size;
}

// The id sits at offset 4 of every record.
int32_t IdField(const uint8_t* record)
{
    int32_t id;
    std::memcpy(&id, record + 4, 4);
    return id;
}

}  // namespace

// The first post allocates 256 bytes even though only 8 are used.
TEST(NGMsgQueue, EmptyMessageIsAnEightByteRecord)
{
    TNGMsgQueue q;
    q.PostMsg(101);
    EXPECT_EQ(8, q.Used());
    EXPECT_EQ(1, q.RecordCount());
    EXPECT_EQ(8, SizeField(q.Data()));
    EXPECT_EQ(101, IdField(q.Data()));
    EXPECT_EQ(256, q.Capacity());
}

TEST(NGMsgQueue, RecordsArePackedWithTheirData)
{
    TNGMsgQueue q;
    q.PostMsg(1, 3, "abc");
    q.PostMsg(-2, 0, nullptr);
    // 8 + 3 for the first record and 8 for the second gives 19, so the second record starts at the
    // unaligned offset 11.
    EXPECT_EQ(19, q.Used());
    EXPECT_EQ(11, SizeField(q.Data()));
    EXPECT_EQ(0, std::memcmp(q.Data() + 8, "abc", 3));
    EXPECT_EQ(8, SizeField(q.Data() + 11));
    EXPECT_EQ(-2, IdField(q.Data() + 11));  // unaligned: read byte-wise
}

TEST(NGMsgQueue, FirstInFirstOutAndReuseFromOffsetZero)
{
    TNGMsgQueue q;
    alignas(8) uint8_t buf[kNGReceiveBufferSize];
    q.PostMsg(1);
    q.PostMsg(2, 4, "data");
    ASSERT_TRUE(q.TakeNext(buf, sizeof buf));
    EXPECT_EQ(1, IdField(buf));
    // Taking a record only advances the read offset; both offsets go back to 0 once the queue is
    // drained.
    EXPECT_EQ(8, q.ReadOffset());  // not yet drained
    EXPECT_EQ(1, q.RecordCount());
    ASSERT_TRUE(q.TakeNext(buf, sizeof buf));
    EXPECT_EQ(2, IdField(buf));
    EXPECT_EQ(0, std::memcmp(buf + 8, "data", 4));
    // Drained: both offsets back to 0, capacity kept.
    EXPECT_EQ(0, q.ReadOffset());
    EXPECT_EQ(0, q.Used());
    EXPECT_EQ(256, q.Capacity());
    EXPECT_FALSE(q.TakeNext(buf, sizeof buf));
    q.PostMsg(3);
    EXPECT_EQ(3, IdField(q.Data()));  // written at offset 0 again
    EXPECT_EQ(8, q.Used());
}

TEST(NGMsgQueue, CapacityDoublesFrom256AndNeverShrinks)
{
    TNGMsgQueue q;
    EXPECT_EQ(0, q.Capacity());
    char data[100] = {};
    // 108 and 216 both fit in 256; 324 needs 512, and 1332 doubles on past 1024 to 2048.
    q.PostMsg(1, 100, data);  // 108
    q.PostMsg(1, 100, data);  // 216
    EXPECT_EQ(256, q.Capacity());
    q.PostMsg(1, 100, data);  // 324
    EXPECT_EQ(512, q.Capacity());
    q.PostMsg(1, 1000, std::string(1000, 'x').data());  // 1332
    EXPECT_EQ(2048, q.Capacity());
    alignas(8) uint8_t buf[kNGReceiveBufferSize + 8];
    while (q.TakeNext(buf, sizeof buf)) {
    }
    // Draining keeps the grown capacity.
    EXPECT_EQ(2048, q.Capacity());
}

TEST(NGMsgQueue, RefusesRecordsThatDoNotFit)
{
    TNGMsgQueue q;
    EXPECT_THROW(q.PostMsg(1, -1, nullptr), ENGMessageError);
    // 65528 plus the 8-byte header is 65536, one past what the 16-bit size field can hold.
    EXPECT_THROW(q.PostMsg(1, 65528, nullptr), ENGMessageError);  // size field is 16 bits
    std::string big(2000, 'b');
    q.PostMsg(1, 2000, big.data());
    alignas(8) uint8_t buf[kNGReceiveBufferSize];
    // The 2000-byte record was accepted but is larger than the receive buffer, so taking it throws
    // and leaves it queued.
    EXPECT_THROW(q.TakeNext(buf, sizeof buf), ENGMessageError);
    EXPECT_EQ(1, q.RecordCount());  // still queued
}

TEST(NGTimerEventQueue, DueRule)
{
    // An event is due only strictly after start + delay; 4294967290 + 10 wraps to 4, so 11 is due
    // while 4 and 4294967295 are not.
    EXPECT_FALSE(TNGTimerEventQueue::IsDue(1050, 1000, 50));  // exactly at start + delay: not yet
    EXPECT_TRUE(TNGTimerEventQueue::IsDue(1051, 1000, 50));
    EXPECT_FALSE(TNGTimerEventQueue::IsDue(999, 1000, 50));  // before the start
    // Across the clock's wrap.
    EXPECT_TRUE(TNGTimerEventQueue::IsDue(11, 4294967290u, 10));
    EXPECT_FALSE(TNGTimerEventQueue::IsDue(4, 4294967290u, 10));
    EXPECT_FALSE(TNGTimerEventQueue::IsDue(4294967295u, 4294967290u, 10));

    TNGTimerEventQueue q;
    EXPECT_FALSE(q.Due(123456));
    q.AddEvent(7, 1000, 50);
    EXPECT_FALSE(q.Due(1050));
    EXPECT_TRUE(q.Due(1051));
    // A timer record with no data is 16 bytes.
    EXPECT_EQ(16, q.Used());
    EXPECT_EQ(16, SizeField(q.Data()));
}

TEST(NGTimerEventQueue, EarliestDueIsKeptAtTheHead)
{
    TNGTimerEventQueue q;
    q.AddEvent(1, 1000, 300);           // due 1300
    q.AddEvent(2, 1000, 100, 2, "hi");  // due 1100
    q.AddEvent(3, 1100, 100);           // due 1200
    // Events are kept sorted by due time, and equal due times keep their posting order, so 4
    // follows 2.
    q.AddEvent(4, 1050, 50);            // due 1100, after 2
    EXPECT_EQ(4, q.RecordCount());
    alignas(8) uint8_t buf[kNGReceiveBufferSize];
    std::vector<int32_t> order;
    while (q.TakeHead(buf, sizeof buf))
        order.push_back(IdField(buf));
    EXPECT_EQ((std::vector<int32_t>{2, 4, 3, 1}), order);
    EXPECT_EQ(0, q.Used());
    EXPECT_EQ(0, q.RecordCount());
}

TEST(NGTimerEventQueue, OrderHoldsAcrossTheClocksWrap)
{
    TNGTimerEventQueue q;
    // The sort follows the wrapped due times 4, 4294967100 and 0, yielding the order 4294967100,
    // 0, 4 rather than numeric order.
    q.AddEvent(1, 4294967290u, 10);   // due at 4, after the wrap
    q.AddEvent(2, 4294967000u, 100);  // due at 4294967100, before it
    q.AddEvent(3, 4294967295u, 1);    // due at 0
    alignas(8) uint8_t buf[kNGReceiveBufferSize];
    std::vector<int32_t> order;
    while (q.TakeHead(buf, sizeof buf))
        order.push_back(IdField(buf));
    EXPECT_EQ((std::vector<int32_t>{2, 3, 1}), order);
}

TEST(NGBasicObject, AllPostedMessagesInOrderIncludingOnesPostedByAHandler)
{
    TRecorder o;
    // A message posted while handling is delivered in the same ProcessMessages call, after those
    // already queued, with the same time.
    o.OnMessage = [&](const TNGMsgHeader& msg) {
        if (msg.MsgId == 1)
            o.PostMsg(4);
    };
    o.PostMsg(1);
    o.PostMsg(2, 5, "hello");
    o.PostMsg(3);
    o.ProcessMessages(777);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), o.MessageIds());
    EXPECT_EQ("hello", o.Messages[1].Data);
    EXPECT_EQ(777u, o.Messages[3].Time);
    EXPECT_EQ(0, o.MsgQueue().Used());
    EXPECT_EQ(0, o.MsgQueue().RecordCount());
}

TEST(NGBasicObject, MessageDataUpTo1016Bytes)
{
    TRecorder o;
    std::string full(kNGMaxMsgData, 'z');
    // The limit is inclusive: exactly kNGMaxMsgData bytes are delivered intact, one more throws.
    o.PostMsg(9, kNGMaxMsgData, full.data());
    EXPECT_THROW(o.PostMsg(9, kNGMaxMsgData + 1, full.data()), ENGMessageError);
    EXPECT_THROW(o.PostMsg(9, -1, nullptr), ENGMessageError);
    o.ProcessMessages(0);
    ASSERT_EQ(1u, o.Messages.size());
    EXPECT_EQ(full, o.Messages[0].Data);
}

TEST(NGBasicObject, DueTimedEventsAfterTheMessages)
{
    TRecorder o;
    o.PostTimerEvent(20, 1000, 100, 3, "two");
    o.PostTimerEvent(10, 1000, 50, 3, "one");
    o.PostTimerEvent(30, 1000, 500);
    o.PostMsg(1);
    // At 1050 no event is due yet; at 1101 both 1050 and 1100 have passed, and the event due at
    // 1500 stays queued.
    o.ProcessMessages(1050);  // nothing due yet
    EXPECT_EQ((std::vector<int32_t>{1}), o.MessageIds());
    EXPECT_TRUE(o.Events.empty());
    o.ProcessMessages(1101);
    EXPECT_EQ((std::vector<int32_t>{10, 20}), o.EventIds());
    EXPECT_EQ("one", o.Events[0].Data);
    EXPECT_EQ(1101u, o.Events[0].Time);
    EXPECT_EQ(1, o.TimerEvents().RecordCount());
    o.ProcessMessages(1501);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), o.EventIds());
}

TEST(NGBasicObject, HandlerErrorReachesTheCaller)
{
    TRecorder o;
    o.OnMessage = [](const TNGMsgHeader& msg) {
        if (msg.MsgId == 2)
            throw std::runtime_error("handler failed");
    };
    o.PostMsg(1);
    o.PostMsg(2);
    o.PostMsg(3);
    // The exception leaves ProcessMessages; message 2 was already taken and is not delivered
    // again, while 3 waits for the next call.
    EXPECT_THROW(o.ProcessMessages(0), std::runtime_error);
    // What was not yet taken stays for the next call.
    o.OnMessage = nullptr;
    o.ProcessMessages(0);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), o.MessageIds());
}

TEST(NGBasicObject, SteadyPostAndProcessReusesTheBuffer)
{
    TRecorder o;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 10; ++i)
            o.PostMsg(i, 4, "abcd");
        o.ProcessMessages(0);
    }
    // Each round drains the queue, so writing restarts at offset 0 and 120 bytes always fit.
    EXPECT_EQ(256, o.MsgQueue().Capacity());  // 10 x 12 bytes never needed more
    EXPECT_EQ(1000u, o.Messages.size());
}

TEST(NGBasicObject, LinksGoBothWaysAndVanishWithEitherSide)
{
    auto a = std::make_unique<TNGBasicObject>();
    auto b = std::make_unique<TNGBasicObject>();
    TNGBasicObject c;
    EXPECT_EQ(0, a->LinkCount());
    // Links are stored on both sides; repeated links and links to oneself are ignored.
    a->Link(b.get());
    a->Link(b.get());  // once
    a->Link(&c);
    a->Link(a.get());  // not to itself
    EXPECT_EQ(2, a->LinkCount());
    EXPECT_EQ(1, b->LinkCount());
    EXPECT_EQ(a.get(), b->Links(0));
    // An index past the last link gives nullptr.
    EXPECT_EQ(nullptr, b->Links(1));

    b->Unlink(a.get());
    EXPECT_EQ(1, a->LinkCount());
    EXPECT_EQ(0, b->LinkCount());

    a->Link(b.get());
    // Destroying one side removes its links from every partner.
    a.reset();  // unlinks from b and c
    EXPECT_EQ(0, b->LinkCount());
    EXPECT_EQ(0, c.LinkCount());
}
