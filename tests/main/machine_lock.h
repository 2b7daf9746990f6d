// A lock that every test program of this user on this machine shares by
// name, for what is machine-wide (the log queue, the per-user config.ini, the
// server's pipe): two test runs at once wait for each other there.
#pragma once

#include <string>

// Takes the lock, waiting (and saying so on stderr) while another process
// holds it, and holds it until the process ends: the system releases it only
// after every static destructor and exit handler, which may still use the
// resource (a test's queue removed at exit).
void hold_machine_lock(const std::string& name);
