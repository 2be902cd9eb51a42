#pragma once
// The claim of a system-wide name (Scope::System: the device registry's
// single owner of the synthesizers, which are the machine's whoever runs the
// program). One program of any user holds it at a time; a claim nobody holds
// is free to every user; no user can remove or take a claim another user's
// program holds.
//
// Each user's lock files of system-wide names lie in a folder of that user's
// own below the temporary folder, "Morvex-IPC-shared-<uid>", mode 0755:
// everyone may look into it, only its user (and root) may add, remove or
// rename anything there, and, the temporary folder being sticky, only its
// user (and root) may remove or rename the folder itself. A program holds
// the claim of a name when it holds the exclusive lock of its user's lock
// file of that name (SharedMemory) and no program of another user holds
// theirs: it looks at the others' files after taking its own lock and lets
// its own go when it finds one held, so of two programs of two users that
// claim at once at least one sees the other (both may be refused; never
// both granted). A look is a shared lock held for an instant; a program
// whose user's file is being looked at just then is refused as well.
//
// Who may make, take and remove what, per user (U the program's user, V
// another user, root the administrator), and the test of each row
// (SharedMemoryTest: SharedMemory.*, SingleOwnerTest: SingleOwner.*):
//
//   thing             | made by               | taken by                      | removed or renamed by | test
//   temporary folder  | the system            | -                             | its owner: root, or U | TemporaryFolderWritableByOthers-
//                     |                       |                               | when it is U's; one   |   ButNotStickyIsRefused
//                     |                       |                               | others may write must |
//                     |                       |                               | be sticky, else no    |
//                     |                       |                               | claim is made there   |
//   U's folder        | U's first program,    | -                             | U and root; not V     | ClaimsOfTwoUsersInTurn
//                     | 0755 (made so); one   |                               | (sticky temporary     |   (V renames it: refused)
//                     | that is a link or not |                               | folder)               | SystemWideFolderReachedThrough-
//                     | U's: no claim for U   |                               |                       |   ALinkIsRefused
//   U's lock file of  | U's program, 0644,    | a program of U when no        | U's holder as it lets | ClaimsOfTwoUsersInTurn
//   a name            | exclusively, never    | program holds it (a dead      | go; not V (U's folder |   (V removes it: refused)
//                     | through a link; its   | one's is taken); V only looks | is U's alone)         | LockFileIsNeverReachedThrough-
//                     | mode set whatever the |                               |                       |   ASymbolicLink, ADeadHolders-
//                     | umask (below)         |                               |                       |   ClaimIsFree... (below)
//   the claim         | -                     | U's program: its own file     | its holder letting go | ClaimsOfTwoUsersInTurn,
//                     |                       | locked and no V's file held;  | or ending             |   OwnerThatDiedIsTakenOver,
//                     |                       | refused while V's program or  |                       |   ADeadOwnersClaimIsTaken-
//                     |                       | another of U's holds one      |                       |   WhileARefusedProgramRuns
//   V's lock file U   | -                     | counts as held (U is refused) | -                     | ClaimsOfTwoUsersInTurn
//   cannot look at    |                       |                               |                       |   (V's folder closed)
//
// Every holder's account and umask. A program of another user looks at the
// holder's lock file by opening it; one it cannot open counts as held (it
// cannot tell). So the lock file's mode is set on the open file, 0644,
// whatever the umask it was made through (SharedMemory::OpenLockFile), and a
// file of U's that an earlier program left with another mode is set right
// by U's next program that opens it. What a program finds, by the holder:
//
//   holder (account, umask)        | holder runs: a program of V / of     | holder died, its file left: a       | test
//                                  | root (of W when root holds)          | program of V / of root (of W)       |
//   an ordinary user U, 022        | refused / refused                    | granted / granted                   | ADeadHoldersClaimIsFreeToEvery-
//   U, 077 or 0277 (private)       | refused / refused                    | granted / granted (the file 0644    |   UserWhateverItsUmask (each row;
//                                  |                                      | whatever the umask)                 |   root while one runs:
//   root, 077                      | refused / refused                    | granted / granted                   |   ClaimsOfTwoUsersInTurn);
//   U, of any umask (022, 077,     | as the rows above                    | as the rows above                   |   InstallationRule (a third
//   027, 007, 0277)                |                                      |                                     |   user's holder of a drawn umask
//                                  |                                      |                                     |   dies before each installation)
//   U, its file left 0600 by an    | its next holder sets it 0644: as the | granted / granted                   | ADeadHolders... (last row)
//   earlier program                | rows above                           |                                     |
//   V's file U cannot open (V's    | counted as held                      | counted as held (U cannot tell)     | ClaimsOfTwoUsersInTurn
//   folder closed, by hand)        |                                      |                                     |
//
// Another program of the holder's own user is refused by the held lock
// itself (the table above; SingleOwner.SecondProcessIsRefusedAndSeesTheOwnerRecord).
// (A file left 0600 by a program of an earlier version, before this rule,
// still refuses other ordinary users until a program of its user runs again
// or the temporary folder is emptied; root's programs are not refused by it.)
//
// A folder named for U that is not U's (made by V before U's first program)
// keeps U from claiming (logged, refused); it is never taken for U's. The
// segment of a claim is keyed from its holder's lock file, so a refused
// program of the holder's user attaches to the holder's segment; another
// user's segment cannot be attached for writing (mode 0644) and stays
// unattached.
#include <string>

namespace Morvex::Threading::IPC {

// This user's folder of system-wide lock files (a macOS path); empty when it
// cannot be had or trusted (reasons logged).
[[nodiscard]] std::string SharedLockFolder();

// What the look at the other users' lock files of a name found.
struct OtherHolder {
    bool held = false; // a program of another user holds it, or a file there cannot be looked at
    int descriptor = -1; // the held file, open (the caller closes it); -1 when none or not opened
};
[[nodiscard]] OtherHolder FindOtherHolder(const char* name);

} // namespace Morvex::Threading::IPC
