// Where the driver's option texts come from: the command line, parameter
// files, the named query parameters and the SQL file; and the composition
// of the query from a bare table name. Each function returns 0, or
// kResultOptions after reporting the refusal on standard error.
#pragma once

#include <cstdio>

#include "rowdrain/cmd_options.h"

// Longest joined text of one parameter-file option.
constexpr int kMaxOptionLen = 32767;
// Named-parameter name and value, as far as sqlargv keeps them.
constexpr int kMaxParamNameLen = 30;
constexpr int kMaxParamValueLen = 127;
// Longest value of the name keywords file=, log=, control= and sql=.
constexpr int kMaxFileNameLen = 254;
// Longest log-on string given as the first argument without "user=": as
// long as user= keeps.
constexpr int kMaxLogonArgLen = 128;

// Keyword pass over args[0..argc-1] (the program name excluded): parfile=
// arguments are read as parameter files ("-" reads in), every other
// argument goes to the keyword parser, and an unrecognised first argument
// becomes the log-on string.
int runKeywordPass(CMDOPTIONS *cmdopts, int argc, const char *const *args, FILE *in);

// Reads the options of one parameter file; name is used in messages only.
int readParameterFile(CMDOPTIONS *cmdopts, FILE *fp, const char *name);

// Parameter pass: ":name=value" arguments become entries of sqlargv.
int runParameterPass(CMDOPTIONS *cmdopts, int argc, const char *const *args);

// Appends the SQL file named by sqlfname ("-" reads in up to a line
// beginning with "/") to the query text.
int readSqlFile(CMDOPTIONS *cmdopts, FILE *in);

// All of the above in their order: keyword pass, parameter pass, SQL file.
int gatherOptions(CMDOPTIONS *cmdopts, int argc, const char *const *args, FILE *in);

// Turns a query text that is a bare table name into "select * from NAME",
// and takes the name as tabname and tabsplit where those are empty.
int composeQuery(CMDOPTIONS *cmdopts);

// Refuses settings that would write unusable data: INSERT statements with
// no table name, fixed width in a layout other than the delimited one.
int refuseUnsoundMix(const CMDOPTIONS *cmdopts);

// Refuses a query or parameter value, or a name of table=, split=,
// splitkey=, unique= or column=, with bytes beyond ASCII when charset= was
// not given and the user's locale is UTF-8: the default session character
// set gbk would read other characters from them.
int checkQueryCharset(const CMDOPTIONS *cmdopts);

// Names on standard error each :name parameter that no placeholder of the
// query takes.
void noteUnusedParams(CMDOPTIONS *cmdopts);
