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
// A point never keeps a program past a signal: SIGINT or SIGTERM ends the
// wait, whether a test took the point or not, so that the program does
// what the signal asks (the points work in the shipped programs). Where a
// thread of the program reads its signals (ServerTestPointReader), the
// wait ends once that thread has taken the signal
// (ServerTestPointSignalled): a point the program reaches afterwards holds,
// with the signal taken. Where none does (a program still starting, a
// slave), or the reader itself waits at the point, it ends as soon as the
// signal waits for the process. A point that no test takes (the variable
// left set by mistake, a FIFO nobody writes) ends after 60 s as well, and
// one that a test took after 10 min. The program then goes on and says so
// on standard error.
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

// The program has read SIGINT or SIGTERM: every point waiting now goes on.
// Any thread may call it.
void ServerTestPointSignalled();

// The calling thread reads the program's signals from now on (true), or
// no more (false): while it does, a signal that waits for the process ends
// a point (on another thread) once this thread has taken it.
void ServerTestPointReader(bool prmReading);

#endif  // ZEPSERVER_SERVERTESTPOINT_H
