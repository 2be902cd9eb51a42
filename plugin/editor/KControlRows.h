#pragma once
// The rows of the editor's own controls in the per-type tables: which
// control each layout type makes, and how it is set up.
class KViewTypeRows;

void InstallControlRows(KViewTypeRows& rows);
