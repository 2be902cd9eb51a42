#pragma once
// The rows of the editor's own controls in the per-type tables: which
// control each layout type makes, and how it is set up.
class CParamDisplay;
class KViewTypeRows;
struct KViewConfiguration;

void InstallControlRows(KViewTypeRows& rows);
// The menus' rows (KMenuRows.cpp), installed by InstallControlRows.
void InstallMenuRows(KViewTypeRows& rows);
// The tables' rows (KTableRows.cpp), installed by InstallControlRows.
void InstallTableRows(KViewTypeRows& rows);
// The displays' rows (KDisplayRows.cpp), installed by InstallControlRows.
void InstallDisplayRows(KViewTypeRows& rows);
// What every parameter display (menus, text fields) takes from its view
// object: the kit's small font, colours, alignment from "Align" (or-ed into
// the style word) and the view object's value-to-text procedure.
void ConfigureParamDisplay(KViewConfiguration& c, CParamDisplay& display);
