#include "host/output/report.h"

#include <fcntl.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/output/files.h"
#include "host/output/page_files.h"

extern char** environ;

namespace {

template <typename... Args>
void appendf(std::string* out, const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void putLittleEndian(std::string* out, unsigned value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 1x1 24-bit bitmap of one colour (0xRRGGBB); the page stretches it into a bar.
std::string bitmap(unsigned rgb) {
  std::string bmp = "BM";
  putLittleEndian(&bmp, 14 + 40 + 4, 4);  // file size: headers and one padded row
  putLittleEndian(&bmp, 0, 4);
  putLittleEndian(&bmp, 14 + 40, 4);  // offset of the pixels
  putLittleEndian(&bmp, 40, 4);       // info header size
  putLittleEndian(&bmp, 1, 4);        // width
  putLittleEndian(&bmp, 1, 4);        // height
  putLittleEndian(&bmp, 1, 2);        // planes
  putLittleEndian(&bmp, 24, 2);       // bits per pixel
  putLittleEndian(&bmp, 0, 4);        // no compression
  putLittleEndian(&bmp, 4, 4);        // pixel bytes
  putLittleEndian(&bmp, 2835, 4);     // 72 dpi
  putLittleEndian(&bmp, 2835, 4);
  putLittleEndian(&bmp, 0, 4);
  putLittleEndian(&bmp, 0, 4);
  putLittleEndian(&bmp, rgb, 3);  // the pixel: blue, green, red
  bmp.push_back('\0');            // row padding to four bytes
  return bmp;
}

// The GPU measurements the run took, in table order: the page's rows.
std::vector<const Measurement*> pageRows(const RunAnalysis& analysis) {
  std::vector<const Measurement*> rows;
  for (const MeasurementFigures& f : analysis.measurements) {
    if (f.measurement->onGpu() && f.measurement->onPage()) rows.push_back(f.measurement);
  }
  return rows;
}

std::string page(int matrixSize, const float* vremena,
                 const std::vector<const Measurement*>& rows) {
  // The slowest GPU time; the first of equal times holds, as any of them would.
  float M = rows.empty() ? 0.0f : vremena[rows.front()->slot];
  for (const Measurement* m : rows) {
    if (vremena[m->slot] > M) M = vremena[m->slot];
  }
  std::string html =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<html><head><title>rezultati</title>"
      "</head>\n";
  html += "<body>\n";
  html += "<table width=\"400px\">\n";
  appendf(&html, "<tr><td> dimenzije matrice su %d*%d</td></tr>\n", matrixSize, matrixSize);
  for (const Measurement* m : rows) {
    const double t = vremena[m->slot];
    // A largest time of zero leaves every share at zero instead of dividing by it.
    const int p = M > 0 ? static_cast<int>(t * 100.0 / M) : 0;
    const int w = M > 0 ? static_cast<int>(t * 600.0 / M) : 0;
    appendf(&html, "<tr><td>%s=%f ms=%d%%</td></tr>\n", m->row->pageLabel, t, p);
    appendf(&html, "<tr><td><img width=\"%dpx\" height=\"16px\" src=\"%s\"></td></tr>\n", w,
            bitmapName(*m->row).c_str());
  }
  html += "</table>\n\n";
  html += "</html>\n\n";
  return html;
}

// Starts the desktop's viewer on the page, without a shell and without waiting for it. Only
// where a desktop session exists: without one, a console browser would take over the terminal.
void showPage() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  char file[sizeof kPageName];
  std::copy(std::begin(kPageName), std::end(kPageName), file);
  char* args[] = {program, file, nullptr};
  pid_t pid;
  posix_spawnp(&pid, program, &io, nullptr, args, environ);  // a failure only means no viewer
  posix_spawn_file_actions_destroy(&io);
}

// Every measurement the run took, the host product last; each label right-aligned in six
// columns, each time left-aligned with five decimals.
void printSummary(const float* vremena, const RunAnalysis& analysis) {
  std::printf("\nvremena\n");
  for (const MeasurementFigures& f : analysis.measurements) {
    const Measurement& m = *f.measurement;
    if (m.onPage()) std::printf("%6s=%-6.5f\n", m.summaryLabel(), double(vremena[m.slot]));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The bar images an earlier run left in the folder for algorithms this page does not show, by
// name: those the page it replaces showed, so that the notice comes once, from the run that drops
// them. None are removed, as the run did not write them.
std::string staleBitmaps(const std::vector<const Measurement*>& rows, const std::string& oldPage) {
  std::string names;
  for (const AlgorithmRow& row : AlgorithmTable) {
    bool shown = false;
    for (const Measurement* m : rows) shown = shown || m->row == &row;
    if (shown || access(bitmapName(row).c_str(), F_OK) != 0) continue;
    std::string quoted(1, '"');  // as the page's src="..." names it
    quoted.append(bitmapName(row)).push_back('"');
    if (oldPage.find(quoted) == std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + bitmapName(row);
  }
  return names;
}

}  // namespace

bool writeReport(const RunAnalysis& analysis, const float* vremena, const ReportOptions& options) {
  // The page and its bars are one set: written whole, or none of them.
  const std::vector<const Measurement*> rows = pageRows(analysis);
  std::vector<FileToWrite> files = {{kPageName, page(analysis.facts->n, vremena, rows), "w"}};
  for (const Measurement* m : rows) {
    files.push_back({bitmapName(*m->row), bitmap(m->row->colour), "wb"});
  }
  std::string oldPage;
  if (std::FILE* old = std::fopen(kPageName, "r")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, old)) > 0;) {
      oldPage.append(chunk, got);
    }
    std::fclose(old);
  }
  std::string why;
  const int failed = writeFileSet(files, &why);
  if (failed == 0) {
    std::fprintf(stderr, "matmul-bench: cannot write %s: %s\n", kPageName, why.c_str());
    std::printf("\nGRESKA-nije otvoren fajl za izlaz\n");
    printSummary(vremena, analysis);
    if (isatty(STDIN_FILENO)) {
      tcflush(STDIN_FILENO, TCIFLUSH);
      std::getchar();
    }
    return false;
  }
  if (failed > 0) {
    std::fprintf(stderr, "matmul-bench: cannot write %s: %s (the page was not written)\n",
                 files[failed].name.c_str(), why.c_str());
  } else if (options.showPage) {
    showPage();
  }
  if (failed < 0) {
    if (const std::string stale = staleBitmaps(rows, oldPage); !stale.empty()) {
      std::fprintf(stderr, "matmul-bench: not on this page, left by an earlier run: %s\n",
                   stale.c_str());
    }
  }
  printSummary(vremena, analysis);
  if (failed < 0 && options.sayWhere) {
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) != nullptr) {
      std::fprintf(stderr, "matmul-bench: the page is %s/%s\n", folder, kPageName);
    }
  }
  return failed < 0;
}
