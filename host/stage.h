// A stage: one feature of a run that the options ask for (the ceilings, verification, the cold
// flush, the memory counts, an explored space, the GPU view). It owns its data: what it opens
// before the measurement, what it finds after it, its figures of the analysed run, its part of
// the data files and its lines on the console. The core (main, the record, the analysis, the
// writers) knows this interface and the list of stages (host/stage_list.h), and no feature.
//
// Every hook has a default that does nothing, so a stage overrides only the steps it takes. A
// measurement is named by its index in the record, which is also its index in the analysis.
#ifndef MATMUL_HOST_STAGE_H
#define MATMUL_HOST_STAGE_H

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/measurement_resources.h"
#include "host/record.h"

using json = nlohmann::ordered_json;

struct RunAnalysis;

// What the stages hand the measurement: the live handles they opened, the points they add to
// the plan and the registry rows they run in another form (ladder step 8 at a tuned point).
struct RowReplacement {
  const AlgorithmRow* row;  // the registry's row
  const AlgorithmRow* by;   // the row the plan measures in its place
};

struct StageSetup {
  MeasurementResources resources;
  std::vector<const AlgorithmRow*> points;
  std::vector<RowReplacement> replaced;
};

class Stage {
 public:
  virtual ~Stage() = default;

  // Before the measurement: what it opens, into *setup. False fails the run (it has said why).
  virtual bool beforeMeasuring(StageSetup* /*setup*/) { return true; }
  // After the measurement: its findings on the record (a verdict is the record's own). False
  // when it could not complete them: the run still writes what it has, then fails.
  virtual bool afterMeasuring(BenchmarkRecord* /*record*/) { return true; }
  // After every stage's step after the measurement: warnings of the completed record.
  virtual std::vector<std::string> warningsOf(const BenchmarkRecord& /*record*/) const {
    return {};
  }
  // Whether it found a result wrong.
  virtual bool foundWrong() const { return false; }

  // Its figures of the run, from the analysis of the core and of the stages before it in the
  // list. The stage keeps the analysis's address.
  virtual void analyse(const RunAnalysis& /*analysis*/) {}

  // Its section of the data files' run object, and its fields of a measurement's object.
  virtual void writeRun(json* /*run*/) const {}
  virtual void writeMeasurement(std::size_t /*index*/, json* /*measurement*/) const {}
  // Its measures of a measurement in Bencher's format.
  virtual void writeBencher(std::size_t /*index*/, json* /*measures*/) const {}

  // Its lines after the page's summary (on standard output).
  virtual void printResults() const {}
  // Its columns of the details table: the heading's cells and a measured row's, each beginning
  // with a blank; "" for none.
  virtual std::string detailsHeading() const { return ""; }
  virtual std::string detailsCells(std::size_t /*index*/) const { return ""; }
  // Its section after the details table.
  virtual void printDetails() const {}
  // Its lines on standard error after every output.
  virtual void printAfter() const {}
  // What it says of a measurement in the run's answer ("bound by L1, 62 % of its 1087 GOP/s");
  // "" for nothing.
  virtual std::string answerOf(std::size_t /*index*/) const { return ""; }
};

using StageList = std::vector<std::unique_ptr<Stage>>;

#endif
