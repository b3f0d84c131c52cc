// Output files of an unload: name patterns expanded with date, time, file
// and worker number; plain files, append files, command pipes, standard
// output, gzip and zstd streams; progress and closing lines.
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "db/session.h"
#include "unload/sha256.h"

constexpr int kNameMax = 512;  // expanded names hold at most 511 bytes

// Expands fname into tempbuf (kNameMax bytes) and opens what the first byte
// asks for: "+" appends, "-" pipes into a command, anything else creates or
// empties the file. Returns null when it cannot be opened or the expanded
// name would not fit; *ispipe tells how the stream must be closed.
FILE *openFile(const text *fname, text *tempbuf, int batch, int slaveid, int *ispipe);
// The two steps of openFile. expandFileName expands fname for the local time
// of now and returns the name's length, or -1 when it would exceed 511 bytes
// (tempbuf then holds its first 511 bytes, which must not be opened).
int expandFileName(const text *fname, text *tempbuf, int batch, int slaveid, time_t now);
// The file a name pattern names for piece batch of worker slaveid, as a
// path: false for standard output and commands; an append file without its
// "+".
bool outputFilePath(const text *fname, int batch, int slaveid, time_t now, std::string *path);
FILE *openExpandedName(const text *name, int *ispipe);
// 1 when the pattern holds the token "%" letter (either case), so that its
// expansion differs with what that token stands for; "%%" is no token.
int nameHasToken(const text *fname, char letter);
// Closes what openFile opened; 0 when the close (and a piped command) succeeded.
int closeFile(FILE *fp, int ispipe);

// One progress line through the session's message function.
void printRowInfo(MYDATABASE *db, ub8 row, float sizemb);

// An open output of the row writer. All writes go through writeOutput.
struct OUTSTREAM {
  FILE *fp;             // the open file, pipe or standard output
  gzFile gzipf;         // the gzip stream over fp, when compressed
  int ispipe;           // fp came from popen
  int isstdout;         // fp is standard output, never closed here
  int gzipmode;         // kCompressNone, kCompressGzip or kCompressZstd
  int zthreads;         // compression threads wanted (0 = automatic)
  void *zpar;           // state of parallel compression, owned
  ub8 rawbytes;         // bytes handed to writeOutput
  ub8 outbytes;         // bytes that reached the file or pipe, known after closeOutput
  int failed;           // a write failed and was reported; the close stays quiet
  char name[kNameMax];  // expanded name, for messages
  int hashing;          // every byte that reaches the file is hashed into sha
  SHA256CTX sha;
  char sha256[65];        // after a good closeOutput of a hashed output: its digest, else ""
  std::mutex *writelock;  // held by every write, when set (an append file a stop cuts back)
  int created;            // the open made the file (it was not there before)
  int keepsbytes;         // opened to keep an earlier file's bytes until emptyOutput
  // A regular file: at a good close its name must still lead to the file
  // opened (device and inode), holding basesize bytes (an append file's size
  // at the open, else 0) and the outbytes written.
  int regular;
  dev_t dev;
  ino_t ino;
  ub8 basesize;
};

// Compression of an output, chosen by the pattern's suffix.
constexpr int kCompressNone = 0;
constexpr int kCompressGzip = 1;  // ".gz"
constexpr int kCompressZstd = 2;  // ".zst"
constexpr int kGzipDefaultLevel = 6;
constexpr int kZstdDefaultLevel = 3;

// Opens piece number batch of the pattern; gzipmode (one of kCompress...)
// compresses it with zthreads threads at zlevel (0 = the format's default;
// gzip takes at most 9); with hash the bytes that reach the file are
// hashed as they are written (not for standard output). Returns 0, or
// kResultOpen after giving "ERROR -- Cannot write to file : %s\n".
// An append file's writes hold appendlock, when given.
// With keep, a file that the open would empty keeps its bytes until
// emptyOutput, so that a run that fails before its first byte can leave it
// as it was (abandonOutput). now is the clock reading that the name's date
// and time tokens stand for; 0 reads the clock.
int openOutput(MYDATABASE *db, OUTSTREAM *out, const text *fname, int batch, int slaveid,
               int isstdout, int gzipmode, int zthreads, int zlevel = 0, int hash = 0, int keep = 0,
               std::mutex *appendlock = nullptr, time_t now = 0);
// Empties the earlier bytes that an open with keep kept; 0, or kResultWrite
// after a message naming the file.
int emptyOutput(MYDATABASE *db, OUTSTREAM *out);
// Closes an output to which nothing was written, without finishing its
// stream: a file the open made is removed, one kept keeps its bytes.
void abandonOutput(MYDATABASE *db, OUTSTREAM *out);
// The ledger of a split: a memory file shared by the parent and its
// workers, in which every worker notes each output file it opens (not a
// command or standard output). When a range fails and runs again, the
// parent takes back what the failed run wrote: its files are removed, an
// append file is cut back to its size before that run.
int openFileLedger();
// Notes out, just opened by the worker of range and not yet written to.
void noteLedgerFile(int ledger, int range, const OUTSTREAM *out);
// Removes the files the ledger holds for range, and cuts its append files
// back; what is gone already is passed over.
void undoLedgerFiles(int ledger, int range);
// Writes n bytes; 0, or kResultWrite after a message naming the file.
int writeOutput(MYDATABASE *db, OUTSTREAM *out, const text *buf, size_t n);
// Finishes and closes the output (standard output is only flushed); 0, or
// kResultWrite after a message naming the file. A regular file whose name
// no longer leads to the file written, or whose size is not what was
// written to it, was changed or removed meanwhile: kResultWrite after
// reportChangedFile.
int closeOutput(MYDATABASE *db, OUTSTREAM *out);
// "ERROR -- NAME on disk is not the BYTES bytes written to it: ..."
void reportChangedFile(MYDATABASE *db, const char *name, unsigned long long bytes);
// Removes the output file name when it leads to a regular file; a device,
// FIFO or folder named as an output (file=/dev/null) is no file of a run's
// and stays. Returns 0 when it was removed.
int removeOutputFile(const char *name);

// 1 when the pattern is longer than 3 bytes and ends in ".gz" in any case,
// unless it names a command (a first byte "-"), whose output is never
// compressed here.
int isGzipName(const text *fname);
// 1 when the pattern is longer than 4 bytes and ends in ".zst" in any case,
// unless it names a command (a first byte "-").
int isZstdName(const text *fname);
// The compression a pattern asks for: kCompressGzip, kCompressZstd or none.
int compressionOf(const text *fname);
