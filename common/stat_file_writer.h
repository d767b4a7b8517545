// The writing of a whole statistics file, which the checker (after every
// commit) and the sorter (its sorted records) share: the header, then the
// node records in the order given, into a safe replacement of the file, so
// that the old file stays as it was until the new one is complete.
#pragma once
#include <cstdint>

#include "common/replace_file.h"
#include "common/stat_records.h"

namespace qeb {

class stat_file_writer {
 public:
  // Begins the new file at path with its header; false when its temporary
  // file cannot be made.
  bool open(const char* path, const stat_header& header);

  // Appends one node record.
  void add(const stat_record& record);

  // Replaces the file with everything added: false (and the old file as it
  // was) on any failure.
  bool commit();

  // The errno of the failure that made open() or commit() false.
  int error() const { return out_.error(); }

 private:
  // Writes out the records encoded so far.
  void flush();

  file_replacement out_;
  // Records are encoded a block at a time and handed over in one write each.
  std::uint8_t block_[stat_records_per_block * stat_record_size];
  std::size_t in_block_ = 0;  // records in block_
};

}  // namespace qeb
