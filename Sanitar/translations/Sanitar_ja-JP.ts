<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Sanitar</name>
    <message>
        <source>'node' argument cannot be null</source>
        <translation>'node' 引数を null にすることはできません</translation>
    </message>
    <message>
        <source>Invalid object state</source>
        <translation>無効なオブジェクトの状態</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject</source>
        <translation>オブジェクトを TriObject または PolyObject に変換できませんでした</translation>
    </message>
    <message>
        <source>Failed to validate mesh</source>
        <translation>メッシュの検証に失敗しました</translation>
    </message>
    <message>
        <source>Cannot repair when modifiers are present</source>
        <translation>モディファイヤがある場合は修復できません</translation>
    </message>
    <message>
        <source>'%1' must be a finite number</source>
        <translation>'%1' は有限の数値である必要があります</translation>
    </message>
    <message>
        <source>'%1' must not be negative</source>
        <translation>'%1' は負の値にできません</translation>
    </message>
    <message>
        <source>Failed to validate mesh&#xa;</source>
        <translation>メッシュの検証に失敗しました&#xa;</translation>
    </message>
    <message>
        <source>Failed to repair mesh&#xa;</source>
        <translation>メッシュの修復に失敗しました&#xa;</translation>
    </message>
    <message>
        <source>Could not convert object into a TriObject or PolyObject&#xa;</source>
        <translation>オブジェクトを TriObject または PolyObject に変換できませんでした&#xa;</translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid channel(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに無効なチャンネルが %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n invalid vertice(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに無効な頂点が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with duplicate vertex indices!&#xa;</source>
        <translation>
            <numerusform>メッシュに頂点インデックスが重複した面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with invalid vertex indices!&#xa;</source>
        <translation>
            <numerusform>メッシュに頂点インデックスが無効な面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n face(s) with coincident vertices!&#xa;</source>
        <translation>
            <numerusform>メッシュに頂点が一致する面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n isolated vertice(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに孤立した頂点が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold vertice(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに非多様体の頂点が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-manifold edge(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに非多様体のエッジが %n 本あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n non-planar face(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに平面でない面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n self-intersecting faces!&#xa;</source>
        <translation>
            <numerusform>メッシュに自己交差する面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Mesh contains %n small face(s)!&#xa;</source>
        <translation>
            <numerusform>メッシュに小さな面が %n 個あります!&#xa;</numerusform>
        </translation>
    </message>
    <message>
        <source>Mesh repair is disabled for modified objects. If you would like to repair the identified defects, please collapse the modifier stack for the selected node.&#xa;</source>
        <translation>モディファイヤが適用されたオブジェクトではメッシュの修復は無効です。検出された欠陥を修復するには、選択したノードのモディファイヤ スタックを集約してください。&#xa;</translation>
    </message>
    <message>
        <source>*** Mesh has changed ***&#xa;</source>
        <translation>*** メッシュが変更されました ***&#xa;</translation>
    </message>
</context>
<context>
    <name>SanitarRollup</name>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>クリア</translation>
    </message>
    <message>
        <source>Pick Node</source>
        <translation>ノードを選択</translation>
    </message>
    <message>
        <source>Validate</source>
        <translation>検証</translation>
    </message>
    <message>
        <source>Repair Mesh</source>
        <translation>メッシュを修復</translation>
    </message>
</context>
<context>
    <name>MeshCleanerRollup</name>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Detect Problems</source>
        <translation>問題を検出</translation>
    </message>
    <message>
        <source>Repair Selected</source>
        <translation>選択項目を修復</translation>
    </message>
    <message>
        <source>Degenerate Edges</source>
        <translation>縮退エッジ</translation>
    </message>
    <message>
        <source>Degenerate Faces</source>
        <translation>縮退面</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>穴</translation>
    </message>
    <message>
        <source>Zero Area UV</source>
        <translation>面積ゼロの UV</translation>
    </message>
    <message>
        <source>Non-Manifold</source>
        <translation>非多様体</translation>
    </message>
    <message>
        <source>Self Intersection</source>
        <translation>自己交差</translation>
    </message>
    <message>
        <source>Non Planar Faces</source>
        <translation>平面でない面</translation>
    </message>
    <message>
        <source>Isolated Vertices</source>
        <translation>孤立した頂点</translation>
    </message>
</context>
</TS>
