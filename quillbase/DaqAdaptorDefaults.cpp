// The framework's default board and task operations: an adaptor that does not
// override one of them does not offer that kind of task, and says so.
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"

namespace {

// Marked [[noreturn]] so that the defaults below which return a bool or a task pointer can end in
// this call with no return statement; it always throws.
[[noreturn]] void not_offered(const CStringEx& adaptor, const char* kind)
{
    // With adaptorname "sim" and kind "analog input", what() gives "The 'sim' adaptor does not
    // offer analog input tasks.".
    throw daq_error("The '%s' adaptor does not offer %s tasks.", adaptor.c_str(), kind);
}

}  // namespace

// Both output lists are cleared first, so a repeated call replaces the entries instead of adding
// to them; boards ends with four entries and adaptor with four.
void DaqAdaptor::GetBoardInfo(std::vector<Property>& boards, std::vector<Property>& adaptor)
{
    boards.clear();
    boards.emplace_back("AdaptorName", adaptorname);
    boards.emplace_back("BoardNames", std::vector<CStringEx>(), 1, 0);
    boards.emplace_back("InstalledBoardIds", std::vector<CStringEx>(), 1, 0);
    boards.emplace_back("ObjectConstructorName", std::vector<CStringEx>(), 0, 3);
    adaptor.clear();
    adaptor.emplace_back("ID", id);
    adaptor.emplace_back("FullName", fullname);
    adaptor.emplace_back("DriverVersion", driverversion);
    // The operational state is reported as a number: 1.0 when activeflag is set, 0.0 otherwise.
    adaptor.emplace_back("IsOperational", activeflag ? 1.0 : 0.0);
}

// Every Get, Create, Delete and Get*Task default for a kind throws with that kind's text, so the
// message names the task kind the host asked for.
void DaqAdaptor::GetAIInfo(const CStringEx&, size_t, std::vector<Property>&) { not_offered(adaptorname, "analog input"); }
void DaqAdaptor::GetAOInfo(const CStringEx&, size_t, std::vector<Property>&) { not_offered(adaptorname, "analog output"); }
void DaqAdaptor::GetDIOInfo(const CStringEx&, size_t, std::vector<Property>&) { not_offered(adaptorname, "digital I/O"); }
bool DaqAdaptor::CreateAITask(const CStringEx&, size_t) { not_offered(adaptorname, "analog input"); }
bool DaqAdaptor::CreateAOTask(const CStringEx&, size_t) { not_offered(adaptorname, "analog output"); }
bool DaqAdaptor::CreateDIOTask(const CStringEx&, size_t) { not_offered(adaptorname, "digital I/O"); }
void DaqAdaptor::DeleteAITask(const CStringEx&, size_t) { not_offered(adaptorname, "analog input"); }
void DaqAdaptor::DeleteAOTask(const CStringEx&, size_t) { not_offered(adaptorname, "analog output"); }
void DaqAdaptor::DeleteDIOTask(const CStringEx&, size_t) { not_offered(adaptorname, "digital I/O"); }
AITask* DaqAdaptor::GetAITask(const CStringEx&, size_t) { not_offered(adaptorname, "analog input"); }
AOTask* DaqAdaptor::GetAOTask(const CStringEx&, size_t) { not_offered(adaptorname, "analog output"); }
DIOTask* DaqAdaptor::GetDIOTask(const CStringEx&, size_t) { not_offered(adaptorname, "digital I/O"); }
