/* The same analysis run as a plain C program with fopen/fread/printf: the
   yardstick for the instruction cost of one objmeasure run. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  enum { rows = 16, cols = 16 };
  unsigned char* data = calloc(rows, cols);
  if (!data) return 1;
  FILE* ifile = fopen("16x16-ballRaw.raw", "rb");
  if (ifile) {
    for (int i = 0; i < rows; ++i) fread(data + i * cols, cols, 1, ifile);
    fclose(ifile);
  }
  long count = 0, xSum = 0, ySum = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      if (data[i * cols + j] == 0) {
        ++count;
        xSum += j;
        ySum += i;
      }
  printf("Area of 16x16 image is: %d\n", (int)count);
  double x = count ? (double)xSum / (double)count : -1.0;
  double y = count ? (double)ySum / (double)count : -1.0;
  printf("Centroid is (x,y) = (%3.3f, %3.3f)\n", x, y);
  free(data);
  return 0;
}
