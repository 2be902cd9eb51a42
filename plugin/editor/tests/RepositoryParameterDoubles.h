#pragma once
// Test doubles of the remote model's parameters the menus and tables bind: a
// parameter recording what the editor sends it, and doubles of the
// repository-backed current bank and patch, the patch-save action, the
// context-menu parameter and the browser's bank watch (the remote model's
// own are built elsewhere).
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "platform/system/FileRoot.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace repodouble {

// A per-part text parameter that records the values and texts sent to it.
class RecordingParameter : public CParameter {
public:
    RecordingParameter(edittest::TestModel& model, const std::string& path, const std::vector<std::string>& texts)
    {
        init(path, 0, static_cast<int>(texts.size()) - 1, 0, true, -1);
        setValueList(model.MakeList(texts));
        model.Register(path, this);
    }
    void automateValue(int part, int index) override
    {
        values.emplace_back(part, index);
        CParameter::automateValue(part, index);
    }
    void automateValueFromString(int part, const std::string& text) override { texts.emplace_back(part, text); }

    std::vector<std::pair<int, int>> values;
    std::vector<std::pair<int, std::string>> texts;
};

// Records the repository-list subscriptions and reports list changes.
template <class Interface>
class RepositoryListsDouble : public RecordingParameter, public Interface {
public:
    using RecordingParameter::RecordingParameter;
    void subscribeToList(int list, CRepositoryListNotificationListener* listener) override
    {
        subscribers.emplace_back(list, listener);
    }
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener) override
    {
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), std::make_pair(list, listener)),
                          subscribers.end());
    }
    void ListChanged()
    {
        for (const auto& [list, listener] : std::vector(subscribers))
            listener->listChanged();
    }
    std::vector<std::pair<int, CRepositoryListNotificationListener*>> subscribers;
};

class CurrentBankDouble : public RepositoryListsDouble<KRepositoryParameter> {
public:
    CurrentBankDouble(edittest::TestModel& model, const std::string& path, const std::vector<std::string>& texts,
                      Kind kind = kCurrentBank)
        : RepositoryListsDouble(model, path, texts), mKind(kind)
    {
    }
    Kind getRepositoryParameterKind() const override { return mKind; }

private:
    Kind mKind;
};

// Creates the empty library as the remote model's action does: ".mid"
// appended when missing, the 26-byte empty library written.
class PatchSaveActionDouble : public RepositoryListsDouble<KPatchSaveActionParameter> {
public:
    using RepositoryListsDouble::RepositoryListsDouble;
    bool createEmptyLibrary(const std::string& path) override
    {
        std::string file = path;
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".mid") != 0)
            file += ".mid";
        created.push_back(file);
        FILE* out = platform::fs::fopen(file.c_str(), "wb");
        if (!out)
            return false;
        const std::vector<uint8_t> image = CPatchLibrarySMFDecoder::EmptyLibraryImage();
        const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
        return std::fclose(out) == 0 && written;
    }
    std::vector<std::string> created;
};

// Aimed at a parameter, its entries are the commands; it records the aim.
class ContextMenuDouble : public RecordingParameter, public KContextMenuParameter {
public:
    using RecordingParameter::RecordingParameter;
    bool setTargetParameter(CParameter* parameter, int part) override
    {
        targets.emplace_back(parameter, part);
        return answer;
    }
    bool setTargetInstance(CParameterInstance* instance) override
    {
        return instance && setTargetParameter(instance->getParameter(), instance->getPart());
    }
    bool isDirectMonitoring() const override { return checkMarks; }
    std::vector<std::pair<CParameter*, int>> targets;
    bool answer = true;
    bool checkMarks = false;
};

// The bank watch of the patch browser: 128 names, the mirrored selection,
// and the bank operations recorded as (slot, key path) pairs.
class SelectedBankDouble : public RecordingParameter, public KSelectedBankParameter {
public:
    SelectedBankDouble(edittest::TestModel& model, const std::string& path, const std::string& bankName)
        : RecordingParameter(model, path, Names(bankName))
    {
    }
    static std::vector<std::string> Names(const std::string& bankName)
    {
        std::vector<std::string> names;
        for (int i = 0; i < 128; ++i)
            names.push_back(bankName + " " + std::to_string(i));
        return names;
    }
    void setSelected(int index, bool selected) override { this->selected[index] = selected; }
    void clearSelection() override { selected.clear(); }
    void setDragInProgress(bool inProgress) override { dragging = inProgress; }
    bool isDragInProgress() const override { return dragging; }
    bool acceptsData() override { return writable; }
    bool isEntryInitialized(int index) override { return index != empty; }
    void renamePatch(int index, const std::string& name) override { renames.emplace_back(index, name); }
    void receivePatch(const unsigned char* dump, unsigned long length, int index) override
    {
        received.emplace_back(index, std::string(reinterpret_cast<const char*>(dump), length));
    }
    void copyPatchFromPath(int index, const std::string& keyPath) override { copies.emplace_back(index, keyPath); }
    void exchangePatchWithPath(int index, const std::string& keyPath) override
    {
        exchanges.emplace_back(index, keyPath);
    }
    void beginChange() override { ++changes; }
    void endChange() override { --changes; }

    using Calls = std::vector<std::pair<int, std::string>>;
    std::map<int, bool> selected;
    bool dragging = false;
    bool writable = true;
    int empty = -1; // the one slot without a patch
    Calls renames, received, copies, exchanges;
    int changes = 0; // open change brackets
};

} // namespace repodouble
