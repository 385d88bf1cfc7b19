// DaqAdaptor: the framework's base class of a hardware adaptor, the one object
// through which the host learns what a hardware family offers and creates,
// finds and deletes tasks on its boards. The board and task operations default
// to the host library's answer that the adaptor does not offer that kind of
// task; a derived adaptor overrides the kinds it supports.
//
// Not thread-safe: the host must not call adaptor operations concurrently.
#pragma once

#include "CStringEx.h"
#include "Property.h"
#include "QuillbaseApi.h"

#include <cstddef>
#include <vector>

class AITask;
class AOTask;
class DIOTask;

class QUILLBASE_API DaqAdaptor {
public:
    DaqAdaptor() = default;
    DaqAdaptor(const DaqAdaptor& o)
        : activeflag(o.activeflag), virtualflag(o.virtualflag), id(o.id), adaptorname(o.adaptorname),
          fullname(o.fullname), driverdescription(o.driverdescription), driverversion(o.driverversion)
    {
    }
    DaqAdaptor& operator=(const DaqAdaptor& o)
    {
        activeflag = o.activeflag;
        virtualflag = o.virtualflag;
        id = o.id;
        adaptorname = o.adaptorname;
        fullname = o.fullname;
        driverdescription = o.driverdescription;
        driverversion = o.driverversion;
        return *this;
    }

    virtual ~DaqAdaptor() {}
    virtual const CStringEx& GetAdaptorName() { return adaptorname; }
    virtual void GetBoardInfo(std::vector<Property>& boards, std::vector<Property>& adaptor);  // host
    virtual void GetAIInfo(const CStringEx& board, size_t taskid, std::vector<Property>& info);  // host
    virtual void GetAOInfo(const CStringEx& board, size_t taskid, std::vector<Property>& info);  // host
    virtual void GetDIOInfo(const CStringEx& board, size_t taskid, std::vector<Property>& info);  // host
    virtual bool CreateAITask(const CStringEx& board, size_t taskid);  // host
    virtual bool CreateAOTask(const CStringEx& board, size_t taskid);  // host
    virtual bool CreateDIOTask(const CStringEx& board, size_t taskid);  // host
    virtual void DeleteAITask(const CStringEx& board, size_t taskid);  // host
    virtual void DeleteAOTask(const CStringEx& board, size_t taskid);  // host
    virtual void DeleteDIOTask(const CStringEx& board, size_t taskid);  // host
    virtual AITask* GetAITask(const CStringEx& board, size_t taskid);  // host
    virtual AOTask* GetAOTask(const CStringEx& board, size_t taskid);  // host
    virtual DIOTask* GetDIOTask(const CStringEx& board, size_t taskid);  // host

    bool active() const { return activeflag; }
    bool virtualdevice() const { return virtualflag; }

protected:
    bool activeflag = false;   // working hardware found; reported as "IsOperational"
    bool virtualflag = false;  // the boards are virtual devices
    CStringEx id;
    CStringEx adaptorname;
    CStringEx fullname;
    CStringEx driverdescription;
    CStringEx driverversion;
};
