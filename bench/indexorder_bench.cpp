// Grid pages over records sorted by an indexed field with the _id
// tie-breaker: the order read off the field's index (each run of equal values
// sorted by _id only when reached) against a sort of every match, in the same
// run. Pages as the grids ask: a find, a pipeline of $match, $sort, $limit,
// $skip, and the first document of a whole sorted answer.
//
//   indexorder_bench [records (100000)] [repeats (5)]
//
// Not a test: the figures (median milliseconds and the ratio of the sort to
// the index order) are for comparing run to run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "docstore/embedded/engine/field_index.h"
#include "toolkit/value.h"

namespace e = docstore::engine;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

double MedianMs(int repeats, const std::function<std::size_t()>& run, std::size_t& out) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    out = run();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

List Stages(std::initializer_list<M> stages) {
  List l = List::Make();
  for (const M& m : stages) l.push_back(Value(m));
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  std::mt19937 g(1);
  std::vector<e::DocPtr> docs;
  docs.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    // Some fifty countries, most records active, ids in no natural order.
    M m{{"_id", Value(toolkit::ObjectId::New())},
        {"active", Value(g() % 10 ? "Y" : "N")},
        {"receivercountry", Value("COUNTRY" + std::to_string(g() % 50))},
        {"servicedescription", Value(std::string(40 + g() % 40, 'x'))},
        {"amount", Value(double(g() % 100000) / 7)}};
    auto d = e::DocFromM(m);
    if (d.err) return std::fprintf(stderr, "%s\n", d.err.Text().c_str()), 1;
    docs.push_back(d.value);
  }
  std::shuffle(docs.begin(), docs.end(), g);
  const e::DocSource src{std::span<const e::DocPtr>(docs)};
  const auto t0 = std::chrono::steady_clock::now();
  auto index = e::FieldIndex::Build(src, "receivercountry");
  const double buildMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("indexorder_bench: %d records, %d repeats; index built in %.1f ms (once per state)\n",
              n, repeats, buildMs);

  const M sort{{"receivercountry", Value(1)}, {"_id", Value(1)}};
  const M match{{"active", Value("Y")}};
  auto order = e::IndexOrder::Of(*index, sort, src);
  if (!order) return std::fprintf(stderr, "the index gives no order\n"), 1;
  const e::OrderedDocs feed = [&](const std::function<bool(const e::DocPtr&)>& visit) {
    order->Visit(visit);
  };
  std::printf("%-52s %10s %10s %8s\n", "", "sort (ms)", "index (ms)", "ratio");
  auto row = [&](const char* what, const std::function<std::size_t()>& sorted,
                 const std::function<std::size_t()>& indexed) {
    std::size_t a = 0, b = 0;
    const double sa = MedianMs(repeats, sorted, a), sb = MedianMs(repeats, indexed, b);
    std::printf("%-52s %10.2f %10.2f %8.1f%s\n", what, sa, sb, sb > 0 ? sa / sb : 0.0,
                a == b ? "" : "  (answers differ!)");
  };
  for (int skip : {0, 4500}) {
    const e::FindQuery q{match, M(), sort, skip, 15};
    row((std::string("find, 15 rows from ") + std::to_string(skip)).c_str(),
        [&] { return e::RunFind(q, src).value.docs.size(); },
        [&] { return e::RunFindOrdered(q, feed).value.docs.size(); });
    const List page = Stages({M{{"$match", match}}, M{{"$sort", sort}}, M{{"$limit", skip + 15}},
                              M{{"$skip", skip}}, M{{"$project", M{{"receivercountry", 1}}}}});
    const List rest = Stages({M{{"$match", match}}, M{{"$limit", skip + 15}}, M{{"$skip", skip}},
                              M{{"$project", M{{"receivercountry", 1}}}}});
    row((std::string("$match, $sort, $limit, $skip, $project from ") + std::to_string(skip))
            .c_str(),
        [&] { return e::RunPipeline(page, src).value.docs.size(); },
        [&] { return e::RunPipelineOrdered(rest, feed).value.docs.size(); });
  }
  row(
      "first document of the whole sorted answer",
      [&] {
        return e::RunPipeline(Stages({M{{"$match", match}}, M{{"$sort", sort}}}), src)
                           .value.docs.size() > 0
                   ? std::size_t(1)
                   : 0;
      },
      [&] {
        e::IndexOrder::Reader r(*order);
        auto m = e::CompileFilter(match).value;
        while (const e::DocPtr* d = r.Next())
          if (m->Matches(**d)) return std::size_t(1);
        return std::size_t(0);
      });
  return 0;
}
