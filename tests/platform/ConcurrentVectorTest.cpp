// platform::concurrent_vector: appends, range checks, stable references, and
// one writer appending while readers read.
#include "platform/ConcurrentVector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ConcurrentVector, PushBackGrowsTheVectorAndAtChecksTheRange)
{
    platform::concurrent_vector<std::string> v;
    EXPECT_EQ(v.size(), 0u);
    // On an empty vector both at(0) and back() throw std::out_of_range instead of reading storage
    // that holds no element.
    EXPECT_THROW(v.at(0), std::out_of_range);
    EXPECT_THROW(v.back(), std::out_of_range);

    for (int i = 0; i < 100; ++i)
        v.push_back(std::to_string(i));
    EXPECT_EQ(v.size(), 100u);
    EXPECT_EQ(v.back(), "99");
    EXPECT_EQ(v.at(0), "0");
    EXPECT_EQ(v.at(8), "8");  // first element of the second segment
    EXPECT_EQ(v[57], "57");
    EXPECT_THROW(v.at(100), std::out_of_range);
    // Casting -1 gives the largest size_t, so this checks that an index far past the end is
    // refused too, not only the one just past it.
    EXPECT_THROW(v.at(static_cast<size_t>(-1)), std::out_of_range);
}

TEST(ConcurrentVector, ReferencesStayValidAcrossManyAppends)
{
    platform::concurrent_vector<std::vector<int>> v;
    // push_back returns a reference to the stored element; the test keeps this one and the
    // addresses of the next 5000 to compare after every append is done.
    std::vector<int>& first = v.push_back(std::vector<int>{7});
    std::vector<const std::vector<int>*> addresses;
    for (int i = 0; i < 5000; ++i)
        addresses.push_back(&v.push_back(std::vector<int>(1, i)));

    // Equal addresses show that no later append moved an element already stored; storage that
    // reallocated on growth would fail here.
    EXPECT_EQ(&v.at(0), &first);
    EXPECT_EQ(first, std::vector<int>{7});
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_EQ(&v.at(i + 1), addresses[i]) << i;
        ASSERT_EQ(addresses[i]->at(0), static_cast<int>(i));
    }
}

// Readers check every element below the size they observe while the writer
// keeps appending; ThreadSanitizer checks the publication of each element.
TEST(ConcurrentVector, ReadersSeeCompleteElementsWhileAWriterAppends)
{
    constexpr size_t kCount = 20000;
    platform::concurrent_vector<std::vector<size_t>> v;
    std::atomic<bool> done{false};
    std::atomic<size_t> bad{0};

    auto reader = [&] {
        size_t checked = 0;
        // A reader keeps going after done while checked still lags v.size(), so each reader checks
        // all kCount elements, including those appended just before done was set.
        while (!done || checked < v.size()) {
            const size_t n = v.size();
            for (; checked < n; ++checked) {
                const std::vector<size_t>& e = v.at(checked);
                // Element i is {i, i, 2i}; a size that already counted an element whose contents
                // were not yet visible to this reader would show up here as a bad entry.
                if (e.size() != 3 || e[0] != checked || e[2] != checked * 2)
                    bad.fetch_add(1);
            }
        }
    };
    std::thread r1(reader), r2(reader);
    for (size_t i = 0; i < kCount; ++i)
        v.push_back(std::vector<size_t>{i, i, i * 2});
    done = true;
    r1.join();
    r2.join();
    // bad gathers mismatches from both readers, so one failing element in either thread fails the
    // test.
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(v.size(), kCount);
}

}  // namespace
