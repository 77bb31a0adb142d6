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
// reading (without waiting) and waits there. The test opens the FIFO for
// writing, which succeeds only once the process is at the point, and takes
// the hold by writing the byte kServerTestHoldTaken; the process then stays
// at the point until the test writes another byte or closes its end. So the
// test knows the moment has come when its own open succeeds, and nothing
// races a poll. Without the variable a point costs one test of a flag.
//
// A point cannot hold a program that no test holds (the variable left set
// by mistake, a FIFO nobody writes): until a test takes it, a signal to the
// process (SIGINT or SIGTERM: read by the program, ServerTestPointSignalled,
// or waiting for a program that does not read them yet) ends the wait, and
// so does the end of 60 s; a test may hold a point it took for 10 min.
// The program then goes on and says so on standard error.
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
// The byte by which a test takes the hold of a point it found reached.
inline constexpr char kServerTestHoldTaken = 't';

// Holds the calling thread at the point prmName when the environment names
// it (the first time only); returns at once otherwise.
void ServerTestPoint(const char* prmName);
// The point "<prmName>-<prmNumber>" (the moment a transfer reaches its
// object 1234: "slave-object-1234"), at the cost of one test of a flag
// when no point is named.
void ServerTestPointAt(const char* prmName, long prmNumber);

// The program has read SIGINT or SIGTERM: a point that no test has taken
// stops waiting. Any thread may call it.
void ServerTestPointSignalled();

#endif  // ZEPSERVER_SERVERTESTPOINT_H
