#include "memory/request_counts.h"

#include <algorithm>
#include <map>
#include <set>

namespace memory {

namespace {

// The accesses of a warp split into the model's requests (whole warp, or half-warps), the
// empty ones left out.
std::vector<std::vector<Access>> requestsOf(const MemoryModel& model,
                                            const std::vector<Access>& warp) {
  std::map<int, std::vector<Access>> parts;
  for (const Access& a : warp) parts[a.lane / model.requestThreads].push_back(a);
  std::vector<std::vector<Access>> out;
  for (auto& [part, accesses] : parts) {
    std::sort(accesses.begin(), accesses.end(),
              [](const Access& x, const Access& y) { return x.lane < y.lane; });
    out.push_back(std::move(accesses));
  }
  return out;
}

long long distinctBytes(const std::vector<Access>& request) {
  std::set<std::uint64_t> bytes;
  for (const Access& a : request) {
    for (unsigned b = 0; b < a.size; ++b) bytes.insert(a.address + b);
  }
  return static_cast<long long>(bytes.size());
}

void addSectors(const MemoryModel& model, const std::vector<Access>& request, RequestCost* c) {
  std::set<std::uint64_t> sectors;
  const std::uint64_t size = static_cast<std::uint64_t>(model.sectorBytes);
  for (const Access& a : request) {
    for (std::uint64_t s = a.address / size; s <= (a.address + a.size - 1) / size; ++s) {
      sectors.insert(s);
    }
  }
  c->sectors += static_cast<long long>(sectors.size());
  c->bytesMoved += static_cast<long long>(sectors.size() * size);
}

// Compute capability 1.2 and 1.3: find the segment of the lowest-numbered active thread, serve
// every thread whose word lies in it, halve the segment while only one half is used (down to
// 32 bytes), and repeat until no thread is left.
void addSegments(const std::vector<Access>& request, RequestCost* c) {
  const unsigned word = request.front().size;
  const std::uint64_t segment = word == 1 ? 32 : word == 2 ? 64 : 128;
  std::vector<Access> left = request;
  while (!left.empty()) {
    std::uint64_t base = left.front().address / segment * segment;
    std::uint64_t size = segment;
    std::vector<Access> served, rest;
    for (const Access& a : left) {
      (a.address >= base && a.address < base + segment ? served : rest).push_back(a);
    }
    std::uint64_t low = base + segment, high = base;
    for (const Access& a : served) {
      low = std::min(low, a.address);
      high = std::max<std::uint64_t>(high, a.address + a.size);
    }
    while (size > 32) {
      const std::uint64_t half = size / 2;
      if (high <= base + half) {
        size = half;
      } else if (low >= base + half) {
        base += half;
        size = half;
      } else {
        break;
      }
    }
    ++c->sectors;
    c->bytesMoved += static_cast<long long>(size);
    left = std::move(rest);
  }
}

// The words of a request as (bank, word, thread), one per 4-byte word each access covers.
struct Word {
  int bank;
  std::uint64_t word;
  int lane;
};

std::vector<Word> wordsOf(const MemoryModel& model, const std::vector<Access>& request) {
  std::vector<Word> out;
  const std::uint64_t width = static_cast<std::uint64_t>(model.bankBytes);
  for (const Access& a : request) {
    for (std::uint64_t w = a.address / width; w <= (a.address + a.size - 1) / width; ++w) {
      out.push_back({static_cast<int>(w % static_cast<std::uint64_t>(model.banks)), w, a.lane});
    }
  }
  return out;
}

long long distinctWordsPerBank(const std::vector<Word>& words) {
  std::map<int, std::set<std::uint64_t>> banks;
  for (const Word& w : words) banks[w.bank].insert(w.word);
  std::size_t most = 0;
  for (const auto& [bank, distinct] : banks) most = std::max(most, distinct.size());
  return static_cast<long long>(most);
}

// Each step: the word of the lowest remaining thread is broadcast to every thread that reads
// it, and one more thread is served in each other bank.
long long broadcastSteps(std::vector<Word> left) {
  long long steps = 0;
  while (!left.empty()) {
    const Word broadcast = left.front();
    std::set<int> banksServed{broadcast.bank};
    std::vector<Word> rest;
    for (const Word& w : left) {
      if (w.word == broadcast.word) continue;
      if (banksServed.insert(w.bank).second) continue;
      rest.push_back(w);
    }
    left = std::move(rest);
    ++steps;
  }
  return steps;
}

}  // namespace

RequestCost globalCost(const MemoryModel& model, const std::vector<Access>& warp) {
  RequestCost c;
  for (const std::vector<Access>& request : requestsOf(model, warp)) {
    ++c.requests;
    const long long sector = model.global == GlobalRule::Sectors ? model.sectorBytes : 32;
    c.fewestSectors += (distinctBytes(request) + sector - 1) / sector;
    if (model.global == GlobalRule::Sectors) {
      addSectors(model, request, &c);
    } else {
      addSegments(request, &c);
    }
  }
  return c;
}

RequestCost sharedCost(const MemoryModel& model, const std::vector<Access>& warp) {
  RequestCost c;
  for (const std::vector<Access>& request : requestsOf(model, warp)) {
    ++c.requests;
    const std::vector<Word> words = wordsOf(model, request);
    c.wavefronts += model.shared == SharedRule::DistinctWordsPerBank ? distinctWordsPerBank(words)
                                                                     : broadcastSteps(words);
  }
  return c;
}

}  // namespace memory
