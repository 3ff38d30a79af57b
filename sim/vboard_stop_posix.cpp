// The events that end `ferrow-vboard serve` on POSIX systems: SIGINT and SIGTERM, taken by
// Asio's signal set, whose handler runs on a thread of its own.
#include "sim/vboard_stop.h"

#include <asio.hpp>

#include <csignal>
#include <thread>

struct CVBoardStopEvents::IMPL {
    asio::io_context context{1};
    asio::signal_set signals{context, SIGINT, SIGTERM};
    std::thread thread;
};

CVBoardStopEvents::CVBoardStopEvents(std::function<void()> stop) : m(std::make_unique<IMPL>())
{
    // A client that goes away while its reply is written must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    m->signals.async_wait([stop = std::move(stop)](const asio::error_code& ec, int) {
        if (!ec)
            stop();
    });
    m->thread = std::thread([this] { m->context.run(); });
}

CVBoardStopEvents::~CVBoardStopEvents()
{
    m->context.stop();
    m->thread.join();
}

void CVBoardStopEvents::Finished() {}
