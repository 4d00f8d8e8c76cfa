<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>ターゲット サイズ</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>面の数</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>メッシュを前処理</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>計算</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>対称</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>軸</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Y</source>
        <translation>Y</translation>
    </message>
    <message>
        <source>Z</source>
        <translation>Z</translation>
    </message>
    <message>
        <source>Verrix Settings</source>
        <translation>Verrix 設定</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>四角形の許容値 </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>細分割</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>正則化</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>異方性</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>適応性</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>ジャーナル ファイルを書き込む</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Velund 設定</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>シャープ エッジ</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>境界に位置合わせ</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>アダプティブ</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Ostara 設定</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>純粋な四角形メッシュ</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>外在的</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>角度によるシャープ エッジ</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>角度</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>スムージング</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Open VDB 設定</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>ボクセル サイズ</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>自動エッジ</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>スムージング グループ</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>マテリアル ID</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>UV チャネル</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>ブール シーム</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>指定法線</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>選択エッジ</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>角度別</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>頂点カラーを転送</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>カーブ</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>出力</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>特異点</translation>
    </message>
    <message>
        <source>Verrix</source>
        <translation>Verrix</translation>
    </message>
    <message>
        <source>Velund</source>
        <translation>Velund</translation>
    </message>
    <message>
        <source>Ostara</source>
        <translation>Ostara</translation>
    </message>
    <message>
        <source>PreProcess</source>
        <translation>前処理</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>元のメッシュ</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>リメッシュされたメッシュ</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>リトポロジー メッシュ</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>リトポロジー メッシュをリセットして入力メッシュと同じにします。</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>現在選択されているパラメータに基づいてリトポロジー メッシュを生成します。</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>使用するリトポロジー アルゴリズムを設定します。</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>リトポロジー メッシュの目標の面の数です。</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>入力メッシュの自動リメッシュのオン/オフを切り替えます。オンの場合、入力メッシュではなくリメッシュされたメッシュがリトポロジーされます。</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>X 法線の中央平面を、出力メッシュに強制する対称平面として選択または選択解除します。</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Y 法線の中央平面を、出力メッシュに強制する対称平面として選択または選択解除します。</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Z 法線の中央平面を、出力メッシュに強制する対称平面として選択または選択解除します。</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>面の数と実際のリトポロジー メッシュとの間で許容される最大の誤差です。値を小さくすると計算時間が長くなります。</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>リトポロジーでスキップされる表面ポイントとサンプリングされる表面ポイントの比率です。  多くのポイントをスキップすると (比率が 1 より大きい)、計算時間は短くなりますが、詳細レベルが大きく低下します。</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>リトポロジー メッシュ全体の面の均一性です。  値を大きくすると特異点 (4 本のエッジが接続されていない頂点) は少なくなりますが、細部が滑らかになってしまいます。</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>元のサーフェスの曲率への適応度です。  値を小さくすると面の伸びが少なくなり「正方形に近く」なりますが、きついカーブが丸くなってしまいます。</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>リトポロジーされた面のサイズと形状です。  値を小さくすると面のサイズがより均一になりますが、きついカーブが丸くなってしまいます。</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>メッシュと Verrix のパラメータ データを含むジャーナル ファイルの書き込みのオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>Velund 内部のハード エッジ検出アルゴリズムのオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>オンにすると、アルゴリズムは入力メッシュの境界ジオメトリを保持しようとします。</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>オンにすると、不均一な局所空間ステップを使用して、指定した目標の面の数での形状の忠実度を高めます。</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>オンにすると、Ostara は四角形主体のメッシュではなく、純粋な四角形メッシュを生成します。</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>外在的と内在的の滑らかさの尺度を切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>指定したエッジ角度に基づく、Ostara 内部のハード エッジ検出アルゴリズムのオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>ハード エッジとして検出する角度のしきい値を設定します。</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>出力メッシュに適用するスムージングの反復回数です。</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>最終的なメッシュを得るために使用するボクセルの解像度です。  ボクセルを小さくすると結果はより詳細になりますが、計算時間が長くなり、RAM の使用量も増えます</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>隣接する面のスムージング グループに基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>隣接する面のマテリアル ID に基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>指定したマップの UV シームに基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>UV シームを取得するマップ チャネルのインデックスを設定します。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>基になるブール オブジェクトのシームに基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>隣接する面の間での指定頂点法線の不連続に基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>入力メッシュのエッジ選択に基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>隣接する面の法線の間の指定した角度許容値に基づくハード エッジの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>アルファ、シェーディング、標準の頂点カラーを転送します</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>手動で定義した拘束カーブの使用のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>モディファイヤ スタックの上に渡すメッシュを選択します。</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>手動で定義した拘束カーブの表示のオン/オフを切り替えます。</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>特異頂点の表示のオン/オフを切り替えます。</translation>
    </message>
</context>
</TS>
