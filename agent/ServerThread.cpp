/*
 * Runs the server's blocking work off the calling thread; being detached, that thread cannot be
 * joined.
 */
#include "ServerThread.h"

#include <thread>

#include "HttpServer.h"

void startServerThread(HttpServer& server) {
    std::thread([&server] { server.startServer(); }).detach();
}
