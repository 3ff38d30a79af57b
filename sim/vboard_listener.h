// The virtual board server's listening end, through standalone Asio (sim/vboard_listener.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/vboard_socket.h"

// The server's listening end.
class CVBoardListener {
public:
    CVBoardListener();
    ~CVBoardListener();
    CVBoardListener(const CVBoardListener&) = delete;
    CVBoardListener& operator=(const CVBoardListener&) = delete;

    // Listens on address, 127.0.0.1 only for TCP. A Unix domain socket is made for this user
    // alone (mode 0600); a socket file there that a live server answers on is left alone (false),
    // one left behind by a server that died is replaced. False, with why, when it cannot listen.
    bool Listen(const VBOARDADDRESS& address, std::string* why);
    // Where it listens, with the port it was given when asked for port 0.
    const VBOARDADDRESS& Address() const;
    // Hands every new connection to admit until Stop(). When the system is out of descriptors,
    // outOfDescriptors is called (to make room) and accepting pauses for 10 ms.
    void Serve(const std::function<void(CVBoardSocket&&)>& admit, const std::function<void()>& outOfDescriptors);
    // Makes Serve return (at once when called before it); from any thread, not from a signal
    // handler.
    void Stop();
    // Stops listening and removes the socket file (only its own: another server may have taken
    // the path since).
    void Close();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m;
};
