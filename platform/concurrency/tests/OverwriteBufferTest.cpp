/*
 * Checks the buffer that holds just the latest value sent, with a second thread standing in for
 * the other side. The first test covers receive, which blocks until a first value exists and then
 * leaves it in place; the second covers receive_newer, which returns a value once and otherwise
 * gives up at its time-out.
 */
#include "platform/concurrency/overwrite_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Concurrency;
using namespace std::chrono_literals;

TEST(OverwriteBuffer, ReceiveWaitsOnlyForTheFirstValueThenKeepsReturningTheLatest)
{
    overwrite_buffer<double> progress;
    std::atomic<bool> received{false};
    double first = -1;
    std::thread reader([&] {
        first = receive(progress);
        received = true;
    });
    // Gives the reader time to block in receive; one that returned early would have set received
    // by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(received) << "a receive returned before anything was sent";
    EXPECT_FALSE(progress.has_value());

    send(progress, 0.25);
    reader.join();
    EXPECT_EQ(first, 0.25);

    send(progress, 0.5);
    asend(progress, 0.75); // a send never waits for a reader
    EXPECT_EQ(receive(progress), 0.75);
    EXPECT_EQ(receive(progress), 0.75) << "a receive took the value out of the buffer";
}

TEST(OverwriteBuffer, ReceiveNewerSleepsUntilAChangeOrItsTimeOut)
{
    overwrite_buffer<int> buffer;
    std::uint64_t seen = 0;
    EXPECT_FALSE(buffer.receive_newer(seen, 10ms)) << "nothing was sent yet";

    buffer.send(1);
    buffer.send(2);
    EXPECT_EQ(buffer.receive_newer(seen, 10ms), 2) << "only the latest of two sends is seen";
    EXPECT_FALSE(buffer.receive_newer(seen, 10ms)) << "the same value came twice";

    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        buffer.send(3);
    });
    // The one-hour limit means the result has to come from the send after 20 ms, not from the
    // time-out.
    EXPECT_EQ(buffer.receive_newer(seen, 1h), 3);
    writer.join();
}
