// A made-up program for the control of mutant.rows_survive_edits.
static int twice(int n) { return 2 * n; }

int main() {
  int count = 0;
  return twice(count);
}
