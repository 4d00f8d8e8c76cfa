// The host's scene: named nodes with their modifier stacks, the classes the loaded plug-ins provide, and
// saving, loading and cloning. Scene files are untrusted: a load that meets an unknown class, a reference
// out of range, a bad count or a reader's IO_ERROR is refused with a message naming the node and the chunk,
// and the open scene stays as it was.
#pragma once

#include "ZendaSDK/Objects.h"

#include <memory>
#include <string>
#include <vector>

class ClassDesc;
class ILoad;

namespace ZendaHost {

class Scene {
public:
    Scene() = default;
    ~Scene(); // deletes the nodes (and with them every object no one else refers to)
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Classes by id and by name (the non-localized or internal name). The scene does not own them.
    void AddClasses(const std::vector<ClassDesc*>& classes);
    ClassDesc* FindClass(Class_ID id) const;
    ClassDesc* FindClass(const std::string& name) const;

    INode* FindNode(const std::string& name) const;
    const std::vector<INode*>& Nodes() const { return mNodes; }
    // Adds a node (the scene owns it).
    INode* AddNode(const std::string& name, Object* obj);
    void DeleteNode(INode* node);
    // Clones a node with its stack: notifications 134, the clone (local data cloned with their
    // contexts), then 135 with the source and clone tables. The clone is named newName.
    INode* CloneNode(INode* node, const std::string& newName);

    // False with the reason in error.
    bool Save(const std::string& path, std::string& error);
    // Replaces this scene's nodes by the file's. On failure nothing changes. After a successful read:
    // post-load callbacks by priority, then notification 258.
    bool Load(const std::string& path, std::string& error);

private:
    struct Reader;
    std::vector<INode*> mNodes;
    std::vector<ClassDesc*> mClasses;
};

// The modifier's class descriptor in the scene's classes, or null.
ClassDesc* ClassOf(const Scene& scene, Animatable* a);

} // namespace ZendaHost
