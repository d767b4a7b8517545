// Placeholder until the reporter arrives.
namespace qeb {}
