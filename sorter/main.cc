// QEB-Sort: sorts the node records of a statistics file.
#include "sorter/sorter.h"

int main(int argc, char** argv) {
  return qeb::run_sorter(argc, argv);
}
