/*
 * Checks how claims on a data directory decide which launch becomes the running instance. A claim
 * has three outcomes: a guard for the instance that now owns the directory, a null guard when
 * another owner was found and told to show itself, or an error. The tests therefore check the
 * result first and the guard inside it second. Ownership lasts until release, after which a new
 * claim on the same directory can succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempDir temp_{"instance"};
    const fs::path root_ = temp_.path();
};

// Two claims in one process use two open file descriptions, so the lock conflicts exactly as between two
// processes.
TEST_F(SingleInstanceTest, second_claim_of_a_directory_asks_the_first_to_come_forward) {
    std::atomic<int> shown{0};
    // The directory does not exist yet; claim creates it along with the lock file.
    auto first = SingleInstance::claim(root_ / "data", [&] { ++shown; });
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(*first, nullptr);
    EXPECT_TRUE(fs::exists(root_ / "data" / "instance.lock"));
    EXPECT_EQ(shown.load(), 0);

    // The second launch returns only after the first answered, so the count is final here.
    auto second = SingleInstance::claim(root_ / "data", [] { ADD_FAILURE() << "a second launch never serves"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(shown.load(), 1);

    auto third = SingleInstance::claim(root_ / "data" / ".", [] {});
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, nullptr) << "the same directory written differently is the same instance";
    EXPECT_EQ(shown.load(), 2);
}

TEST_F(SingleInstanceTest, other_data_directories_run_alongside) {
    auto one = SingleInstance::claim(root_ / "one", [] {});
    auto two = SingleInstance::claim(root_ / "two", [] {});
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_NE(*one, nullptr);
    EXPECT_NE(*two, nullptr);
    EXPECT_NE(SingleInstance::socket_name(root_ / "one"), SingleInstance::socket_name(root_ / "two"));
}

TEST_F(SingleInstanceTest, release_lets_the_next_process_take_over) {
    std::atomic<int> old_shown{0};
    auto first = SingleInstance::claim(root_ / "data", [&] { ++old_shown; });
    ASSERT_TRUE(first && *first);
    (*first)->release();
    (*first)->release();  // idempotent

    std::atomic<int> new_shown{0};
    auto successor = SingleInstance::claim(root_ / "data", [&] { ++new_shown; });
    // The first guard object is still alive here, so it is release that gives up the directory,
    // not destruction.
    ASSERT_TRUE(successor);
    ASSERT_NE(*successor, nullptr);
    auto later = SingleInstance::claim(root_ / "data", [] {});
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, nullptr);
    // The later launch reached the successor's callback, and the released guard's callback stayed
    // silent.
    EXPECT_EQ(new_shown.load(), 1);
    EXPECT_EQ(old_shown.load(), 0);
}

TEST_F(SingleInstanceTest, socket_name_fits_the_abstract_namespace_even_for_long_paths) {
    const fs::path deep = root_ / std::string(200, 'd') / std::string(200, 'e');
    const std::string name = SingleInstance::socket_name(deep);
    // A Linux socket address has 108 bytes for the name, and an abstract name spends the first on
    // a null byte, which leaves 107. The path here is over 400 characters, so it cannot be used as
    // it stands.
    EXPECT_LE(name.size(), 107u);
    EXPECT_EQ(name, SingleInstance::socket_name(deep / "x" / ".."));
    auto guard = SingleInstance::claim(deep, [] {});
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_NE(*guard, nullptr);
}

TEST_F(SingleInstanceTest, an_unusable_data_directory_is_an_error) {
    const fs::path file = root_ / "plain-file";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    // A regular file stands where the parent directory should be, so the data directory cannot be
    // created.
    auto guard = SingleInstance::claim(file / "data", [] {});
    EXPECT_FALSE(guard);
}

}  // namespace
}  // namespace qp::platform
