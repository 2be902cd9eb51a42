#include "platform/security/TrustedRoot.h"
#include "platform/security/TrustRule.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::security {
namespace {

// The links one resolution follows at most, as the host's own lookup does.
constexpr int kMostLinks = 40;

// The folders the walk stands in, from "/" down, each opened without
// following a link: the last is where the next name is looked up.
class Way {
public:
    ~Way()
    {
        for (const Step& step : mSteps)
            ::close(step.descriptor);
    }
    bool Open(std::string& problem)
    {
        const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            problem = std::string("the folder / cannot be looked at: ") + std::strerror(errno);
            return false;
        }
        mSteps.push_back({root, ""});
        return true;
    }
    void BackToTheRoot()
    {
        while (mSteps.size() > 1)
            Up();
    }
    void Up()
    {
        if (mSteps.size() == 1) // "/.." is "/"
            return;
        ::close(mSteps.back().descriptor);
        mSteps.pop_back();
    }
    void Down(int descriptor, const std::string& name) { mSteps.push_back({descriptor, name}); }
    int Here() const { return mSteps.back().descriptor; }
    // The path of the folder it stands in, or of `name` in it.
    std::string Path(const std::string& name = "") const
    {
        std::string path;
        for (const Step& step : mSteps)
            if (!step.name.empty())
                path += "/" + step.name;
        if (!name.empty())
            path += "/" + name;
        return path.empty() ? "/" : path;
    }

private:
    struct Step {
        int descriptor;
        std::string name;
    };
    std::vector<Step> mSteps;
};

} // namespace

bool TrustedFileRoot(const std::string& root, const RootOwners& owners, std::string& resolved, std::string& problem)
{
    // A relative root lies below the working folder, whose way is walked as
    // any other.
    std::string given = root;
    if (given.empty() || given[0] != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            problem = "the file root " + root + " cannot be resolved: " + std::strerror(errno);
            return false;
        }
        given = std::string(here) + "/" + given;
    }
    Way way;
    if (!way.Open(problem))
        return false;
    const auto judge = [&](int descriptor, const std::string& path, bool isRoot) {
        struct stat st;
        if (::fstat(descriptor, &st) != 0) {
            problem = "the folder " + path + " cannot be looked at: " + std::strerror(errno);
            return false;
        }
        if (const char* why = WhyNotTrusted(descriptor, st, owners, /*stickyMayBeShared=*/!isRoot)) {
            problem = "the folder " + path + " " + why;
            return false;
        }
        return true;
    };
    if (!judge(way.Here(), "/", false))
        return false;
    std::deque<std::string> names;
    for (std::string& name : platform::fs::Components(given))
        names.push_back(std::move(name));
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == "..") {
            way.Up();
            continue;
        }
        struct stat st;
        if (::fstatat(way.Here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problem = "the folder " + way.Path(name) + " cannot be looked at: " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link chooses where the root lies for every later lookup
            // through it (the caller's own walks included): only the
            // trusted may own it, as only they may change its folder.
            if (st.st_uid != owners.administrator && st.st_uid != owners.authorizer) {
                problem = "the link " + way.Path(name) + " is owned by another user";
                return false;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(way.Here(), name.c_str(), target, sizeof target - 1);
            if (length < 0 || ++links > kMostLinks) {
                problem = "the link " + way.Path(name) + " cannot be followed";
                return false;
            }
            target[length] = '\0';
            if (target[0] == '/')
                way.BackToTheRoot();
            std::vector<std::string> inside = platform::fs::Components(target);
            names.insert(names.begin(), inside.begin(), inside.end());
            continue;
        }
        const int next = ::openat(way.Here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            problem = "the folder " + way.Path(name) + " cannot be looked at: " + std::strerror(errno);
            return false;
        }
        way.Down(next, name);
        if (!judge(next, way.Path(), false))
            return false;
    }
    // The root itself: no one else may add to it, sticky or not (another
    // user could put a link where the tool makes its folders).
    if (!judge(way.Here(), way.Path(), true))
        return false;
    resolved = way.Path();
    return true;
}

} // namespace platform::security
