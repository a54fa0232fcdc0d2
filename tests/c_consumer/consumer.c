/* A C program that uses the installed library through its public header
 * only. Exits 0 when every check holds, else prints what failed. */
#include <m7401.h>
#include <stdio.h>
#include <string.h>

static int failures;

#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "consumer: check failed: %s\n", #cond);     \
      ++failures;                                                 \
    }                                                             \
  } while (0)

int main(void) {
  char text[300];
  int status = 0;

  CHECK(M7401_GetStatusFlags(8) == M7401_ERR_PORT);
  CHECK(M7401_OpenPort(8, 57600) == M7401_ERROR_INVALID_NAME);
  CHECK(M7401_OpenPort(8, 57600) == 123);
  CHECK(M7401_ClosePort(7) == 0);
  CHECK(M7401_GetAlarm(7) == 0);

  /* A failed exchange leaves its message; reading it empties it. */
  CHECK(M7401_GetVersion(7, M7401_ACCELERATOR) == M7401_ERR_WRITE);
  memset(text, '#', sizeof text);
  CHECK(M7401_GetErrorString(text, 256) == 41);
  CHECK(strcmp(text, "<sendpacket> error 0xfffffffd in line 172") == 0);
  CHECK(text[255] == 0);
  CHECK(M7401_GetErrorString(text, sizeof text) == 0);
  CHECK(text[0] == 0);

  /* Doubles cross the interface: a refused meter read. */
  CHECK(M7401_GetVoltage(7, 5, &status) == 0.0);
  CHECK(status == M7401_ERR_PARAM);
  CHECK(M7401_GetErrorString(text, 10) == 10);
  CHECK(memcmp(text, "<getraw> e", 10) == 0);

  if (failures == 0) printf("consumer: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
