/* The floor of the report benchmarks: reads the benchmark's CSV (Id,Name,Qty,Price,Due) with stdio
 * and writes, byte for byte, the plain table report that the engine makes from the same rows. It
 * knows the template's layout by heart; what it does per row is what any report must do: split the
 * line, escape the text for RTF, format the numbers and the date, add up the total.
 *
 *   qzrtf_floor ROWS.csv OUT.rtf
 */
#include "bench/floor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kHead[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n"
    "\\pard\\plain\\f0\\fs20{\\b Sales by line}\\par\n";
static const char kTail[] = "}\n";

/* Splits one CSV line into at most `max` fields in place (quotes removed, doubled quotes undone). */
static int split_csv(char* line, char** fields, int max) {
  int n = 0;
  char* p = line;
  while (n < max) {
    char* out = p;
    fields[n++] = p;
    if (*p == '"') {
      char* in = p + 1;
      for (;;) {
        if (*in == '\0') return -1;
        if (*in == '"') {
          if (in[1] != '"') break;
          ++in;
        }
        *out++ = *in++;
      }
      p = in + 1;
    } else {
      while (*p && *p != ',' && *p != '\r' && *p != '\n') *out++ = *p++;
    }
    const char end = *p;
    *out = '\0';
    if (end != ',') return n;
    ++p;
  }
  return n;
}

/* The text as RTF: \ { } escaped, the Latin-1 range of UTF-8 as \'hh. */
static void put_rtf_text(const char* s, FILE* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '\\' || *p == '{' || *p == '}') {
      putc('\\', out);
      putc(*p, out);
    } else if ((*p == 0xC2 || *p == 0xC3) && (p[1] & 0xC0) == 0x80) {
      const unsigned c = ((*p & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      putc('\\', out);
      putc('\'', out);
      putc(kHex[c >> 4], out);
      putc(kHex[c & 15], out);
      ++p;
    } else {
      putc(*p, out);
    }
  }
}

/* "123.45" as cents; the benchmark's prices have at most two decimals. */
static long long cents_of(const char* s) {
  char* end = NULL;
  long long whole = strtoll(s, &end, 10);
  long long cents = whole * 100;
  if (*end == '.') {
    const char* d = end + 1;
    if (d[0] >= '0' && d[0] <= '9') cents += (d[0] - '0') * 10;
    if (d[0] && d[1] >= '0' && d[1] <= '9') cents += d[1] - '0';
  }
  return cents;
}

int qz_floor_report(const char* csvPath, const char* outPath) {
  FILE* in = fopen(csvPath, "rb");
  if (!in) return -1;
  FILE* out = fopen(outPath, "wb");
  if (!out) {
    fclose(in);
    return -1;
  }
  char line[4096];
  char* f[5];
  long long total = 0;
  int ok = fgets(line, sizeof line, in) != NULL; /* the header */
  fputs(kHead, out);
  while (ok && fgets(line, sizeof line, in)) {
    if (split_csv(line, f, 5) != 5 || strlen(f[4]) != 10) {
      ok = 0;
      break;
    }
    const long long cents = cents_of(f[3]);
    total += cents;
    fprintf(out, "\n\\lang0 %s\\tab \\lang0 ", f[0]);
    put_rtf_text(f[1], out);
    /* Due is YYYY-MM-DD, written dd.mm.yyyy */
    fprintf(out, "\\tab \\lang0 %s\\tab \\lang0 %lld.%02lld\\tab \\lang0 %.2s.%.2s.%.4s\\par\n", f[2], cents / 100,
            cents % 100, f[4] + 8, f[4] + 5, f[4]);
  }
  fprintf(out, "\nTotal \\lang0 %lld.%02lld\\par\n", total / 100, total % 100);
  fputs(kTail, out);
  if (ferror(in)) ok = 0;
  fclose(in);
  if (fclose(out) != 0) ok = 0;
  return ok ? 0 : -1;
}

#ifndef QZ_FLOOR_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: qzrtf_floor ROWS.csv OUT.rtf\n", stderr);
    return 2;
  }
  return qz_floor_report(argv[1], argv[2]) == 0 ? 0 : 1;
}
#endif
