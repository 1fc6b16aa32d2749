/* The floor: the least a program can do to print this line through the
 * same C library. Built with the same compiler and flags as t. */
#include <stdio.h>

int main(void) {
  printf("%f\n", 1.0);
  return 0;
}
