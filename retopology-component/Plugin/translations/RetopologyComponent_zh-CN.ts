<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>目标大小</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>面数</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>预处理网格</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>计算</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>对称</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>轴</translation>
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
        <translation>Verrix 设置</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>四边形容差 </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>细分</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>规则化</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>各向异性</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>自适应性</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>写入日志文件</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Velund 设置</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>锐边</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>与边界对齐</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>自适应</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Ostara 设置</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>纯四边形网格</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>外在</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>按角度的锐边</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>角度</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>平滑</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Open VDB 设置</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>体素大小</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>自动边</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>平滑组</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>材质 ID</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>UV 通道</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>布尔接缝</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>指定法线</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>选定边</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>按角度</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>传输顶点颜色</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>曲线</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>奇异点</translation>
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
        <translation>预处理</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>原始网格</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>重新网格化的网格</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>重新拓扑网格</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>将重新拓扑的网格重置为与输入网格相同。</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>根据当前选择的参数生成重新拓扑的网格。</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>设置要使用的重新拓扑算法。</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>重新拓扑网格所需的面数。</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>启用或禁用输入网格的自动重新网格化。启用后，将对重新网格化的网格而不是输入网格进行重新拓扑。</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>选择或取消选择 x 法线中平面作为输出网格上强制的对称平面。</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>选择或取消选择 y 法线中平面作为输出网格上强制的对称平面。</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>选择或取消选择 z 法线中平面作为输出网格上强制的对称平面。</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>面数与实际重新拓扑网格之间可接受的最大误差。值越小，计算时间越长。</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>重新拓扑时跳过的表面点与采样的表面点之比。  跳过大量点（比值大于 1）可以缩短计算时间，但会大大降低细节程度。</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>重新拓扑网格的整体面均匀度。  值越大，奇异点（未连接 4 条边的顶点）越少，但会抹平细微的细节。</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>对原始曲面曲率的适应程度。  值越小，面拉伸越少、越“方正”，但会使急弯变圆。</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>重新拓扑面的大小和形状。  值越小，面的大小越均匀，但会使急弯变圆。</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>启用或禁用写入包含网格和 Verrix 参数数据的日志文件。</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>启用或禁用 Velund 内部的硬边检测算法。</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>选中后，算法会尽量保留输入网格的边界几何体。</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>选中后，将使用非均匀的局部空间步长，以在给定目标面数下提高几何保真度。</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>选中后，强制 Ostara 生成纯四边形网格，而不是以四边形为主的网格。</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>在外在平滑度度量与内在平滑度度量之间切换。</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>启用或禁用 Ostara 内部基于指定边角度的硬边检测算法。</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>设置检测硬边的角度阈值。</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>应用于输出网格的平滑迭代次数。</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>生成最终网格所用的体素分辨率。  体素越小，结果越精细，但计算越慢、占用的内存越多</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>启用或禁用基于相邻面平滑组的硬边。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>启用或禁用基于相邻面材质 ID 的硬边。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>启用或禁用基于指定贴图中 UV 接缝的硬边。</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>设置获取 UV 接缝的贴图通道索引。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>启用或禁用基于底层布尔对象接缝的硬边。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>启用或禁用基于相邻面之间指定顶点法线不连续处的硬边。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>启用或禁用基于输入网格边选择的硬边。</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>启用或禁用基于相邻面法线之间指定角度容差的硬边。</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>传输 Alpha、明暗处理和标准顶点颜色</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>启用或禁用手动定义的约束曲线。</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>选择要传递到修改器堆栈上层的网格。</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>启用或禁用手动定义的约束曲线的显示。</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>启用或禁用奇异顶点的显示。</translation>
    </message>
</context>
</TS>
