<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>'node' 参数不能为空</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>无效的对象状态</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>无法将对象转换为 TriObject 或 PolyObject</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>网格验证失败</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>存在修改器时无法修复</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1' 必须是有限数</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1' 不能为负数</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>网格验证失败&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>网格修复失败&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>无法将对象转换为 TriObject 或 PolyObject&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个无效通道!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个无效顶点!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个顶点索引重复的面!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个顶点索引无效的面!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个顶点重合的面!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个孤立顶点!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个非流形顶点!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 条非流形边!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个非平面面!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个自相交面!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>网格包含 %n 个小面!&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>已修改的对象禁用网格修复。若要修复发现的缺陷，请塌陷所选节点的修改器堆栈。&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** 网格已更改 ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>拾取节点</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>验证</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>修复网格</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>检测问题</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>修复所选项</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>退化边</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>退化面</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>孔洞</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>零面积 UV</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>非流形</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>自相交</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>非平面面</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>孤立顶点</translation>
    </message>
</context>
</TS>
