// A failure of one step of the library: the problem (<lomvik/read/problem.h>), with the system's
// error number where the system gave one. A step gives its value or its failure (Result,
// result.h); the library's result (FileOutcome) carries the problem on with the file it is about.
#pragma once

#include <lomvik/read/problem.h>

namespace lomvik {

struct Failure {
  Problem problem = Problem::read_failed;
  int error = 0;  // the system's error number, where it gave one
};

}  // namespace lomvik
