#pragma once
// The sockets layer and the pause: the doors through which the engine starts and ends its
// use of sockets and waits between attempts to reach a peer.
//
// The sockets layer needs no start-up here; the start and the end are kept so that a
// caller that checks them keeps its failure path, which the fault switches reach:
//   "sockets.start"    WSAStartup fails with the armed code (nothing stored)
//   "sockets.cleanup"  WSACleanup fails with the armed code (nothing stored)
//
// A stream socket is a plain descriptor: send it with MSG_NOSIGNAL, so that a peer that
// closes early gives an error and no signal, shut its sending side with SHUT_WR and
// close it with close. The error number of a failed socket call is errno, which
// WSAGetLastError gives.

// 0, or the armed code of the fault switch. `version` and `data` are not looked at.
int WSAStartup(unsigned short version, void* data);
int WSACleanup();
// The error number of the last failed socket call of this thread.
int WSAGetLastError();

// Pauses for the seconds given. While the control API records pauses
// (platform::control::record_sleeps), the seconds are recorded and the call returns at
// once. Always 0.
int POSIX_sleep(unsigned int seconds);
