// The program of the link check: nothing but a main, so that the room's
// library linked whole beside it must find every function it calls in its
// own objects or in the rooms below it.
int main() {
  return 0;
}
