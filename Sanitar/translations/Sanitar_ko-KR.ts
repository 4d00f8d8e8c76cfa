<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>'node' 인수는 null일 수 없습니다</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>잘못된 개체 상태</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>개체를 TriObject 또는 PolyObject로 변환할 수 없습니다</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>메쉬를 검증하지 못했습니다</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>모디파이어가 있으면 복구할 수 없습니다</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1'은(는) 유한한 수여야 합니다</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1'은(는) 음수일 수 없습니다</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>메쉬를 검증하지 못했습니다&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>메쉬를 복구하지 못했습니다&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>개체를 TriObject 또는 PolyObject로 변환할 수 없습니다&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 잘못된 채널이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 잘못된 정점이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>메쉬에 정점 인덱스가 중복된 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>메쉬에 정점 인덱스가 잘못된 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>메쉬에 정점이 일치하는 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 고립된 정점이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 비다양체 정점이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 비다양체 모서리가 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 평면이 아닌 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>메쉬에 자체 교차하는 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>메쉬에 작은 면이 %n개 있습니다!&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>수정된 개체에는 메쉬 복구를 사용할 수 없습니다. 찾은 결함을 복구하려면 선택한 노드의 모디파이어 스택을 축소하십시오.&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** 메쉬가 변경되었습니다 ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>양식</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>지우기</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>노드 선택</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>검증</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>메쉬 복구</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>양식</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>문제 감지</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>선택 항목 복구</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>퇴화 모서리</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>퇴화 면</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>구멍</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>면적 0 UV</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>비다양체</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>자체 교차</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>평면이 아닌 면</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>고립된 정점</translation>
    </message>
</context>
</TS>
