// QEB, the echomail checker: checks every echomail message of the inbound
// packets before the tosser takes them up.
#include "checker/driver/run.h"

int main(int argc, char** argv) {
  qeb::run_checker(argc, argv);
}
