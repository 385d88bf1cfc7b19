// DaqAdaptor: state, copies, and the host library's default operations.
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Lets EXPECT_EQ compare and print a CStringEx as its full byte sequence.
std::string bytes(const std::string& s)
{
    return s;
}

// An adaptor that fills its identity as a derived adaptor does, and keeps a
// derived field of its own.
class TestAdaptor : public DaqAdaptor {
public:
    TestAdaptor() = default;
    // Fills the base class's identity fields and both flags directly, as a derived adaptor would.
    void identify(const std::string& name)
    {
        activeflag = true;
        virtualflag = true;
        id = "ID";
        adaptorname = name;
        fullname = "Full Name";
        driverdescription = "Driver";
        driverversion = "1.2.3";
    }
    void rename(const char* name) { adaptorname = name; }
    // field runs from 0 to 4 in the order id, adaptorname, fullname, driverdescription,
    // driverversion, which matches the expected array in the copy test.
    const CStringEx& identity(int field) const
    {
        const CStringEx* fields[] = {&id, &adaptorname, &fullname, &driverdescription, &driverversion};
        return *fields[field];
    }
    // This field lives only in the derived class, so it shows whether a copy through the base
    // touches derived members.
    int derived_state = 0;
};

TEST(DaqAdaptor, ADefaultAdaptorIsInactiveWithEmptyTexts)
{
    TestAdaptor adaptor;
    EXPECT_FALSE(adaptor.active());
    EXPECT_FALSE(adaptor.virtualdevice());
    EXPECT_TRUE(adaptor.GetAdaptorName().empty());
    for (int field = 0; field < 5; ++field)
        EXPECT_TRUE(adaptor.identity(field).empty()) << field;
}

TEST(DaqAdaptor, GetAdaptorNameReturnsTheFieldItself)
{
    TestAdaptor adaptor;
    adaptor.rename("first");
    // name is a reference to the field itself, so the later rename shows through it.
    const CStringEx& name = adaptor.GetAdaptorName();
    adaptor.rename("second");
    EXPECT_EQ(bytes(name), "second");
}

TEST(DaqAdaptor, CopiesTakeFlagsAndTextsButNoDerivedState)
{
    TestAdaptor original;
    // This is a six-byte name with an embedded NUL, and the copies below keep only "tob".
    original.identify(std::string("tob\0ii", 6));
    original.derived_state = 5;

    // Constructing a DaqAdaptor from a TestAdaptor slices it, copying the base part only.
    DaqAdaptor constructed(original);  // copies the base part only
    TestAdaptor assigned;
    // Casting to the base reference calls DaqAdaptor's copy assignment, so derived_state stays 0
    // although the original holds 5.
    static_cast<DaqAdaptor&>(assigned) = original;
    EXPECT_EQ(assigned.derived_state, 0);

    for (DaqAdaptor* a : {static_cast<DaqAdaptor*>(&assigned), &constructed}) {
        EXPECT_TRUE(a->active());
        EXPECT_TRUE(a->virtualdevice());
        EXPECT_EQ(bytes(a->GetAdaptorName()), "tob");  // texts are copied up to their first NUL
    }
    const char* expected[] = {"ID", "tob", "Full Name", "Driver", "1.2.3"};
    for (int field = 0; field < 5; ++field)
        EXPECT_EQ(bytes(assigned.identity(field)), expected[field]) << field;
}

TEST(DaqAdaptor, DefaultTaskOperationsThrowANamedError)
{
    TestAdaptor adaptor;
    adaptor.identify("demo");
    const CStringEx board("0");
    std::vector<Property> info{Property("Kept", 1.0)};
    struct Case {
        const char* kind;
        std::function<void()> call;
    };
    // Each kind appears four times, once each for info, create, delete and get, so the message
    // must name the task kind as well as the adaptor name "demo".
    const Case cases[] = {
        {"analog input", [&] { adaptor.GetAIInfo(board, 1, info); }},
        {"analog output", [&] { adaptor.GetAOInfo(board, 1, info); }},
        {"digital I/O", [&] { adaptor.GetDIOInfo(board, 1, info); }},
        {"analog input", [&] { adaptor.CreateAITask(board, 1); }},
        {"analog output", [&] { adaptor.CreateAOTask(board, 1); }},
        {"digital I/O", [&] { adaptor.CreateDIOTask(board, 1); }},
        {"analog input", [&] { adaptor.DeleteAITask(board, 1); }},
        {"analog output", [&] { adaptor.DeleteAOTask(board, 1); }},
        {"digital I/O", [&] { adaptor.DeleteDIOTask(board, 1); }},
        {"analog input", [&] { adaptor.GetAITask(board, 1); }},
        {"analog output", [&] { adaptor.GetAOTask(board, 1); }},
        {"digital I/O", [&] { adaptor.GetDIOTask(board, 1); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The index tells which of the repeated kinds failed.
        SCOPED_TRACE(index++);
        try {
            c.call();
            // This failure is non-fatal, so the loop goes on to the remaining calls.
            ADD_FAILURE() << "no daq_error";
        } catch (const daq_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("demo"), std::string::npos) << message;
            EXPECT_NE(message.find(c.kind), std::string::npos) << message;
        }
    }
    // The info list still holds its single entry, so the throwing defaults neither cleared nor
    // extended it.
    EXPECT_EQ(info.size(), 1u);
}

TEST(DaqAdaptor, DefaultBoardInfoDescribesTheAdaptorWithNoBoards)
{
    TestAdaptor adaptor;
    adaptor.identify("demo");
    std::vector<Property> boards{Property("Stale", 1.0)};
    std::vector<Property> description{Property("Stale", 1.0)};
    // Both lists start with a stale entry; afterwards neither contains it, the first board's text
    // is the adaptor name, and the description must contain IsOperational with the value 1.0.
    adaptor.GetBoardInfo(boards, description);

    ASSERT_FALSE(boards.empty());
    EXPECT_EQ(bytes(boards[0].text()), "demo");
    for (const Property& p : boards)
        EXPECT_NE(bytes(p.name), "Stale");
    bool operational_found = false;
    for (const Property& p : description) {
        EXPECT_NE(bytes(p.name), "Stale");
        if (p.name == "IsOperational") {
            operational_found = true;
            EXPECT_EQ(p.number(), 1.0);
        }
    }
    EXPECT_TRUE(operational_found);
}

// The host deletes the adaptor through the base class.
TEST(DaqAdaptor, DeletingThroughTheBaseDestroysTheDerivedAdaptor)
{
    // The heap-owned vector in this derived struct is freed only if deleting through DaqAdaptor*
    // runs Owning's destructor, and a leak checker reports it otherwise.
    struct Owning : TestAdaptor {
        std::vector<int> data = std::vector<int>(100);
    };
    DaqAdaptor* adaptor = new Owning;
    delete adaptor;
}

}  // namespace
