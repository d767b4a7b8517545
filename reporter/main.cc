// QEB-Rpt: placeholder until the reporter arrives.
int main() { return 1; }
