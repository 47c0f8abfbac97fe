#include "engine/script/script_loader.h"

#include <vector>

#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

void loadScript(LoadedScript& module, const std::string& path, std::size_t maxRecordBytes) {
    InputFile file(path);
    const std::size_t block = blockSizeFor(file, kDefaultBlockBytes);
    DecodingReader source(file, block);
    RecordReader reader(source, block, maxRecordBytes);
    std::vector<std::string> records;
    std::vector<long> lines;
    std::string_view rec;
    while (reader.next(rec)) {
        if (records.size() == kMaxScriptRecords)
            throw ScriptError(ErrorKind::TooManyRecords, texts::kTooManyRecords, path);
        records.emplace_back(rec);
        lines.push_back(reader.recordLine());
    }
    // Only a complete load changes the table.
    for (std::size_t i = 0; i < records.size(); ++i) {
        module.ScriptLine[i + 1] = std::move(records[i]);
        module.ScriptLineNumber[i + 1] = lines[i];
    }
    module.ScriptCount = static_cast<int>(records.size());
}

}  // namespace quondel
