// ServerTestPoint: named moments of a run at which a process test can hold
// a process of the server (or zepclient) while it acts.
//
// A test that must act at one moment (a signal just as a job closes, a lock
// taken while a step is between two statements) names that moment in the
// environment of the programs it starts, with a FIFO of its own:
//
//   ZEPSERVER_TEST_HOLD=<point>=<fifo>[,<point>=<fifo>...]
//
// A process that reaches such a point the first time opens the FIFO for
// reading, which waits until the test opens it for writing, and then waits
// for one byte (or the test's end of the FIFO). So the test knows the moment
// has come when its own open succeeds, and the process stays at the point
// until the test writes or closes: nothing races a poll. Without the
// variable a point costs one test of a flag.
//
//   ServerTestPoint("main-job-closed");    // in the program
//
// Points are named "<process>-<moment>": "main-..." in a main process (a
// console run or a client's server), "slave-..." in a slave,
// "client-..." in zepclient. Each point holds once per process.
#ifndef ZEPSERVER_SERVERTESTPOINT_H
#define ZEPSERVER_SERVERTESTPOINT_H

// The variable that names the points to hold and their FIFOs.
inline constexpr const char* kServerTestHoldVariable = "ZEPSERVER_TEST_HOLD";

// Holds the calling thread at the point prmName when the environment names
// it (the first time only); returns at once otherwise.
void ServerTestPoint(const char* prmName);
// The point "<prmName>-<prmNumber>" (the moment a transfer reaches its
// object 1234: "slave-object-1234"), at the cost of one test of a flag
// when no point is named.
void ServerTestPointAt(const char* prmName, long prmNumber);

#endif  // ZEPSERVER_SERVERTESTPOINT_H
