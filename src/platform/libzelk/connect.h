#pragma once
// The application core's connection function: the one door through which the engine
// opens a stream connection to a server of the site.
//
// Fault switch (platform::control::fail_next_calls): "connect" fails the call with the
// armed code stored, as if the server had refused.

// Connects to the server designation "host:port" (the host a name or an address, the
// port a decimal number after the last ":"). 0 with `socket` a connected stream socket
// (a descriptor the caller closes), or 91055 stored with the designation and the
// system's text, `socket` left at -1. The connection is made by the calling thread and
// waits for the server; the caller decides what may stay locked meanwhile.
int connectToServer(const char* designation, int* socket);
