// The connection-state file /tmp/dravink/mqtt_conn_state: one line
// "<code>,<seconds since the epoch>,<library text of the code>" without a
// newline, showing the latest change of the client's result codes. Other
// programs on the router read it; the daemon never does.
#pragma once

// Records code: does nothing when it equals the last code recorded (4, "not
// connected", at start); otherwise remembers it and rewrites the file. A file
// that cannot be opened is skipped (the code is still remembered).
//
// Called on the main thread (first connect, failed network loop, connect and
// disconnect callbacks) and on every publishing thread (after each publish).
// A small lock of its own keeps the remembered code and the file content in
// step when two threads report at once; the only lock taken under it is the
// run directory's (config/run_dir.h), which takes none, and only while the
// directory is not there yet. The file is written only through the verified
// run directory.
void mqtt_conn_state_write(int code);
