// Result codes of an unload or copy; the single path's exit status is one of
// them. 11 is kept for "a parallel split found no range".
#pragma once

constexpr int kResultOk = 0;
constexpr int kResultLogon = 1;     // log-on failed, or no memory for descriptors
constexpr int kResultWrite = 2;     // an output write-out or close failed
constexpr int kResultPrepare = 3;   // the statement could not be prepared
constexpr int kResultParams = 4;    // placeholders do not line up with parameters
constexpr int kResultDescribe = 5;  // the result columns could not be described
constexpr int kResultOpen = 6;      // an output file could not be opened
constexpr int kResultExecute = 7;   // binding the result or executing failed
constexpr int kResultFetch = 8;     // a fetch failed or a value was truncated
constexpr int kResultMemory = 9;    // a buffer could not be allocated
constexpr int kResultNoRange = 11;  // a parallel split found no range
constexpr int kResultTarget = 12;   // the copy's target changed or dropped rows
constexpr int kResultKeyFile = 13;  // no usable key file for the log-on cipher
constexpr int kResultOptions = 14;  // an option, parameter file or SQL file was refused
constexpr int kResultConvert = 15;  // characters the session's character set cannot hold became "?"
constexpr int kResultSignal = 16;   // the run was ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT
constexpr int kResultSnapshot = 17;  // the consistent snapshot could not be taken
constexpr int kResultMismatch = 18;  // verify= found files or ranges that differ from the record
constexpr int kResultReplica = 19;   // the listed hosts cannot be read at one replication position
