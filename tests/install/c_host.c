/* A host in plain C: the functions with C linkage serve any compiler. It declares the
   few it calls itself, since the library's headers are C++. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

bool Infra_isLeapYear(int year);
int Infra_daysSince1970(int year, int month, int day);
int Infra_calcWeekDay(int year, int month, int day);
uint32_t Infra_getProcessId(void);

int main(void) {
    int failed = 0;
    if (Infra_daysSince1970(2000, 3, 1) != 11017) failed |= 1;
    if (!Infra_isLeapYear(2024) || Infra_isLeapYear(1900)) failed |= 2;
    if (Infra_calcWeekDay(1970, 1, 1) != 4) failed |= 4; /* a Thursday */
    if (Infra_getProcessId() == 0) failed |= 8;
    printf("C host: %s (mask %d)\n", failed ? "FAILED" : "all checks passed", failed);
    return failed ? 1 : 0;
}
