<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>양식</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>대상 크기</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>면 수</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>메쉬 전처리</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>계산</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>재설정</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>대칭</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>축</translation>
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
        <translation>Verrix 설정</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>쿼드 허용 오차 </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>세분화</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>정규화</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>이방성</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>적응성</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>저널 파일 쓰기</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Velund 설정</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>날카로운 모서리</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>경계에 정렬</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>적응형</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Ostara 설정</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>순수 쿼드 메쉬</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>외재적</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>각도별 날카로운 모서리</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>각도</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>스무딩</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Open VDB 설정</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>복셀 크기</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>자동 모서리</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>스무딩 그룹</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>재질 ID</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>UV 채널</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>부울 이음새</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>지정된 법선</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>선택한 모서리</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>각도별</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>정점 색상 전송</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>곡선</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>출력</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>특이점</translation>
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
        <translation>전처리</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>원본 메쉬</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>리메쉬된 메쉬</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>리토폴로지 메쉬</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>리토폴로지된 메쉬를 입력 메쉬와 같도록 재설정합니다.</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>현재 선택한 매개변수를 바탕으로 리토폴로지된 메쉬를 생성합니다.</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>사용할 리토폴로지 알고리즘을 설정합니다.</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>리토폴로지된 메쉬의 원하는 면 수입니다.</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>입력 메쉬의 자동 리메쉬를 켜거나 끕니다. 켜면 입력 메쉬 대신 리메쉬된 메쉬가 리토폴로지됩니다.</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>x 법선 중간 평면을 출력 메쉬에 강제할 대칭 평면으로 선택하거나 선택 해제합니다.</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>y 법선 중간 평면을 출력 메쉬에 강제할 대칭 평면으로 선택하거나 선택 해제합니다.</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>z 법선 중간 평면을 출력 메쉬에 강제할 대칭 평면으로 선택하거나 선택 해제합니다.</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>면 수와 실제 리토폴로지된 메쉬 사이에 허용되는 최대 오차 범위입니다. 값이 작을수록 계산 시간이 늘어납니다.</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>리토폴로지에서 건너뛰는 표면 점과 샘플링하는 표면 점의 비율입니다.  많은 점을 건너뛰면(비율이 1보다 큼) 계산 시간이 줄 수 있지만 세부 수준이 크게 떨어집니다.</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>리토폴로지된 메쉬 전체의 면 균일성입니다.  값이 클수록 특이점(연결된 모서리가 4개가 아닌 정점)이 줄지만 미세한 세부가 부드럽게 뭉개집니다.</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>원래 표면의 곡률에 대한 적응성입니다.  값이 작을수록 면이 덜 늘어나고 "정사각형에 가까워지지만" 좁은 곡선이 둥글게 됩니다.</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>리토폴로지된 면의 크기와 모양입니다.  값이 작을수록 면의 크기가 더 균일해지지만 좁은 곡선이 둥글게 됩니다.</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>메쉬와 Verrix 매개변수 데이터가 담긴 저널 파일 쓰기를 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>Velund 내부의 날카로운 모서리 감지 알고리즘을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>선택하면 알고리즘이 입력 메쉬의 경계 지오메트리를 보존하려고 합니다.</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>선택하면 균일하지 않은 국소 공간 간격을 사용하여 주어진 대상 면 수에서 기하학적 충실도를 높입니다.</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>선택하면 Ostara가 쿼드 위주의 메쉬 대신 순수 쿼드 메쉬를 생성합니다.</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>외재적 매끄러움 척도와 내재적 매끄러움 척도 사이를 전환합니다.</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>지정한 모서리 각도를 바탕으로 하는 Ostara 내부의 날카로운 모서리 감지 알고리즘을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>날카로운 모서리로 감지할 각도의 기준값을 설정합니다.</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>출력 메쉬에 적용할 스무딩 반복 횟수입니다.</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>최종 메쉬를 얻는 데 사용하는 복셀 해상도입니다.  복셀이 작을수록 결과가 더 세밀해지지만 계산 시간이 길어지고 RAM 사용량이 늘어납니다</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>인접한 면의 스무딩 그룹을 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>인접한 면의 재질 ID를 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>지정한 맵의 UV 이음새를 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>UV 이음새를 가져올 맵 채널 인덱스를 설정합니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>기반이 되는 부울 객체의 이음새를 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>인접한 면 사이에서 지정된 정점 법선이 불연속인 곳을 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>입력 메쉬의 모서리 선택을 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>인접한 면 법선 사이의 지정한 각도 허용 오차를 바탕으로 하는 날카로운 모서리 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>알파, 음영 및 표준 정점 색상 전송</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>수동으로 정의한 구속 곡선 사용을 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>모디파이어 스택 위로 전달할 메쉬를 선택합니다.</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>수동으로 정의한 구속 곡선 표시를 켜거나 끕니다.</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>특이 정점 표시를 켜거나 끕니다.</translation>
    </message>
</context>
</TS>
