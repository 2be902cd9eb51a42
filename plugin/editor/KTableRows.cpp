// The tables' rows: creation of "PatchBrowser" and "RemoteBrowser", their
// binding, configuration, and how the editor updates them and sends their
// choices.
#include "plugin/editor/KControlRows.h"
#include "plugin/editor/KPatchTable.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"

namespace {

enum : int64_t { kTypePatchBrowser = 21, kTypeRemoteBrowser = 22 };

// Rebinds the table's three parameters, moving the editor's subscription.
void BindTable(KViewBinding& b, CParameter* reload, CParameter* list, CParameter* target)
{
    auto* table = dynamic_cast<KTable*>(&b.control);
    if (!table)
        return;
    for (CParameter* old : {table->getReloadParameter(), table->getListParameter(), table->getTargetParameter()})
        if (old)
            old->removeListener(&b.listener);
    table->setReloadParameter(reload);
    table->setListParameter(list);
    table->setTargetParameter(target);
    for (CParameter* now : {reload, list, target})
        if (now)
            now->addListener(&b.listener);
}

} // namespace

void InstallTableRows(KViewTypeRows& rows)
{
    rows.setCreate(kTypePatchBrowser, [](const KViewBuild& b) -> CView* {
        return KPatchTable::create(b.rect, b.listener, b.tag, b.bitmap);
    });
    rows.setCreate(kTypeRemoteBrowser, [](const KViewBuild& b) -> CView* {
        return KRemoteTemplateTable::create(b.rect, b.listener, b.tag, b.bitmap);
    });
    // The browser shows the bank of "Selected Bank" through "Current Bank
    // Table" beside it; with another leaf it keeps what it had.
    rows.setBind(kTypePatchBrowser, [](KViewBinding& b) {
        if (b.leaf != "Selected Bank")
            return;
        CParameter* bank = b.named("Current Bank Table");
        BindTable(b, b.named(b.leaf), bank, bank);
    });
    rows.setBind(kTypeRemoteBrowser, [](KViewBinding& b) { BindTable(b, nullptr, b.parameter, b.parameter); });
    rows.configure.add("KTable", [](KViewConfiguration& c) {
        auto* table = dynamic_cast<KTable*>(&c.view);
        if (!table)
            return;
        table->setHeaderTextStyle(kNormalFontSmall, 0, 1, c.fore);
        table->setCellTextStyle(kNormalFontSmall, 0, 0, c.fore);
        table->setSelectionColour(c.back);
    });
    // A general update reloads the names; a value change takes the list
    // index; a choice sends the current cell.
    rows.update.add("KTable", [](KViewObject&, CView& view, CParameter*, int part, bool) {
        if (auto* table = dynamic_cast<KTable*>(&view))
            table->reloadNames(part);
    });
    rows.multiValue.add("KTable", [](KViewObject&, CView& view, CParameter* parameter, int part, bool) {
        if (auto* table = dynamic_cast<KTable*>(&view); table && parameter)
            table->setParameterValue(parameter, static_cast<float>(parameter->getListIndex(part)));
    });
    rows.valueChange.add("KTable", [](CControl& control, KControlEx&, CParameter& parameter, int part) {
        parameter.automateValue(part, static_cast<int>(control.getValue()));
    });
}
