// The command that the workers of the parallel tests write into: it counts
// the attempts of its worker number in folder/attempts_N and runs the first
// of cases ("worker:attempt" shell patterns with their action) that matches,
// else keeps the rows in folder/out_N.txt. worker() in an action names the
// worker process (the nearest ancestor that is no shell).
#pragma once

#include <string>

namespace rdtest {

inline std::string attemptSinkScript(const std::string &folder, const std::string &cases) {
  return "#!/bin/sh\n"
         "n=$1\n"
         "echo x >> " +
         folder +
         "/attempts_$n\n"
         "a=$(wc -l < " +
         folder +
         "/attempts_$n)\n"
         "worker() {\n"
         "  p=$PPID\n"
         "  while :; do\n"
         "    case $(cat /proc/$p/comm) in\n"
         "      sh|dash|bash) p=$(cut -d' ' -f4 /proc/$p/stat) ;;\n"
         "      *) echo $p; return ;;\n"
         "    esac\n"
         "  done\n"
         "}\n"
         "case \"$n:$a\" in\n" +
         cases +
         "\nesac\n"
         "cat > " +
         folder + "/out_$n.txt\n";
}

}  // namespace rdtest
