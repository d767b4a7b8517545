// QEB-Sort: placeholder until the sorter arrives.
int main() { return 1; }
