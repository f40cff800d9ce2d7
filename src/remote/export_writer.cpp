// The two file forms of a remote export. Every value is the cell's own text: the CSV form leaves
// a null field empty, the JSON form quotes every non-null value, numbers included, so that no
// server number loses digits in a reader that parses JSON numbers as doubles.
#include "remote/export_writer.hpp"

#include "common/csv_writer.hpp"
#include "common/json_writer.hpp"
#include "common/safe_file.hpp"

namespace remote {
namespace {

using records::Cell;

class CsvExport final : public ExportWriter {
public:
    explicit CsvExport(common::SafeFile& file) : file_(file), csv_(',') {}

    common::Status start(const std::vector<std::string>& columns) override {
        line_.clear();
        csv_.record(line_, columns);
        return file_.write(line_);
    }

    common::Status row(const std::vector<std::string>&, const std::vector<Cell>& cells, std::uint64_t) override {
        line_.clear();
        for (const Cell& cell : cells) csv_.field(line_, cell.kind == Cell::Kind::Null ? std::string_view() : cell.value);
        csv_.end_record(line_);
        return file_.write(line_);
    }

    common::Status finish() override { return {}; }

private:
    common::SafeFile& file_;
    common::CsvWriter csv_;
    std::string line_;
};

class JsonExport final : public ExportWriter {
public:
    explicit JsonExport(common::SafeFile& file) : file_(file) {}

    common::Status start(const std::vector<std::string>& columns) override {
        // Each name is escaped once, as its whole `"name":` member prefix.
        members_.clear();
        for (const std::string& name : columns) {
            std::string member;
            common::json::key(member, name);
            members_.push_back(std::move(member));
        }
        return file_.write("[");
    }

    common::Status row(const std::vector<std::string>&, const std::vector<Cell>& cells, std::uint64_t index) override {
        line_.clear();
        if (index != 0) line_.push_back(',');
        line_.push_back('{');
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) line_.push_back(',');
            line_.append(members_[i]);
            if (cells[i].kind == Cell::Kind::Null)
                line_.append("null");
            else
                common::json::string(line_, cells[i].value);
        }
        line_.push_back('}');
        return file_.write(line_);
    }

    common::Status finish() override { return file_.write("]"); }

private:
    common::SafeFile& file_;
    std::vector<std::string> members_;
    std::string line_;
};

}  // namespace

common::Result<std::unique_ptr<ExportWriter>> export_writer(common::SafeFile& file, std::string_view format) {
    if (format == "csv") return std::make_unique<CsvExport>(file);
    if (format == "json") return std::make_unique<JsonExport>(file);
    return common::fail(kChooseExportFormat);
}

}  // namespace remote
