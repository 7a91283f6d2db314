#pragma once
// Keeps slow or flooding clients from holding the request threads.
//
// Every connection holds one thread of the pool while it is served, and the
// HTTP library gives a client 15 s for each read, however many reads it
// takes. A client that sends its request line and headers a byte at a time,
// or sends header lines without end, could hold a thread for ever and, with
// enough connections, stop the service answering anyone. The guard gives
// the request line and headers of each request a total time and size:
//  - kHeaderSeconds from the moment a thread takes the connection, or the
//    previous answer on it was sent (time spent waiting in the queue does
//    not count: a loaded device must not cut clients for its own delay);
//  - kMaxHeaderBytes read from the client in that time.
// A connection over either limit is disconnected; its thread is free at
// once. Bodies keep the per-read limit: uploads may be long.
//
// A connection must send its first byte within kFirstByteSeconds of being
// accepted (time in the queue counts here: silence is the client's own),
// and one client address holds at most kMaxPerAddress connections at once:
// more are closed right after accept(), before a thread is spent on them.
// So silent connections from a few addresses cannot take every thread.
//
// While accepted connections wait for a thread, kept-alive connections give
// theirs up: an answer then ends its connection (EndIfConnectionsWait), and
// connections idle between requests are ended, the longest idle first. So
// a connection waits in the queue for about one request's time, not for
// other clients' whole keep-alive sessions.
//
// Listening sockets get the system's largest backlog (SOMAXCONN), so a
// burst of new clients waits in the kernel's queue, not in retransmissions.
// Listening and accepted sockets are close-on-exec: no child process
// (scripts, git, npm) holds a client's connection.
#include <httplib.h>

#include <cstdint>

namespace server {

inline constexpr int kHeaderSeconds = 15;
inline constexpr uint64_t kMaxHeaderBytes = 64 * 1024;
inline constexpr int kFirstByteSeconds = 5;
inline constexpr int kMaxPerAddress = 16;

// Serves the server's connections on request threads started on demand, at
// most `threads` of them (server/pool.h), each connection guarded as above.
void GuardConnections(httplib::Server& server, size_t threads);

// Called on the thread serving a connection: the request's headers have
// been read (no limit until the answer is sent), or the answer has been
// sent (the next request's headers are timed from now).
void HeadersRead();
void AnswerSent();
// Called on the thread serving a connection: once the answer is sent, the
// connection ends (after a short wait for the client to stop sending), and
// whatever the client sends is not read as another request.
void CloseAfterAnswer();
// Called on the thread serving a connection: when accepted connections wait
// for a thread, the connection ends right after the answer (true) and the
// answer is to say so (Connection: close).
bool EndIfConnectionsWait();

}  // namespace server
