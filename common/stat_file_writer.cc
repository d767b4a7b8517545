// The statistics file written whole: header, records, replacement.
#include "common/stat_file_writer.h"

namespace qeb {

// Encodes the header, then collects records in a block that goes to the replacement file whenever
// it fills. Call open first, then add, then commit, which sends the last, partly filled block.
bool stat_file_writer::open(const char* path, const stat_header& header) {
  in_block_ = 0;
  if (!out_.open(path)) return false;
  std::uint8_t bytes[stat_header_size];
  put_stat_header(bytes, header);
  out_.write(bytes, stat_header_size);
  return true;
}

void stat_file_writer::add(const stat_record& record) {
  put_stat_record(block_ + in_block_ * stat_record_size, record);
  if (++in_block_ == stat_records_per_block) flush();
}

void stat_file_writer::flush() {
  // With no records waiting this is a zero-size write, which returns at once.
  out_.write(block_, in_block_ * stat_record_size);
  in_block_ = 0;
}

bool stat_file_writer::commit() {
  flush();
  return out_.commit();
}

}  // namespace qeb
