#pragma once
// Starts the server's startServer on a detached thread of its own. The
// server must outlive the process's main loop.
class HttpServer;

void startServerThread(HttpServer& server);
