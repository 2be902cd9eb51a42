#pragma once
// What a save could not do, for the user. A library or remote set file that
// could not be written keeps its changes and is reported once until it is
// written again; patches refused because the same slot (or the same remote
// set file) changed both here and in another instance are reported each
// time. Every report is logged; while a collector lives on the thread
// (the repository's save cycle, a folder re-read) it also collects them, and
// the repository hands each to the subscribers of list 0 (the remote
// device, which shows it as its other warnings).
#include <string>
#include <vector>

struct CSaveProblem {
    enum class Kind {
        kNotWritten, // nothing written; the changes are kept for the next save
        kRefused,    // changes refused for another instance's (or the file is gone)
    };
    Kind kind;
    std::string path;          // the file
    std::vector<int> programs; // the library programs refused (none for a whole file)
    std::string text;          // what the user reads
    std::string detail;
};

class CSaveProblems {
public:
    // Collects what this thread reports until destroyed (a collector made
    // while another lives takes over until it goes).
    CSaveProblems();
    ~CSaveProblems();
    CSaveProblems(const CSaveProblems&) = delete;
    CSaveProblems& operator=(const CSaveProblems&) = delete;

    static void Report(CSaveProblem problem);
    std::vector<CSaveProblem> take();
    // A save that could not be made kept its changes for a later cycle
    // (at every failure; Report tells it once).
    static void NoteKept();
    // Whether a save kept its changes while this collector lived.
    bool anyKept() const { return mKept; }

private:
    std::vector<CSaveProblem> mProblems;
    bool mKept = false;
    CSaveProblems* mOuter;
};
