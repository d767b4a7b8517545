// Placeholder until the sorter arrives.
namespace qeb {}
