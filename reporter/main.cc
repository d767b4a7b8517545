// QEB-Rpt: prints the tables and the run summary of a statistics file.
#include "reporter/reporter.h"

int main(int argc, char** argv) {
  return qeb::run_reporter(argc, argv);
}
